// The simulator's message parser and header patterns, without a terminal.
#include "sim/commands.h"
#include "sim/parser.h"
#include "sim/pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vqd4k18::sim {
namespace {

// Feeds byte strings to the parser and compares the commands it completes with expected ones, then
// checks header patterns, number and boolean parsing, and the built-in command table. A Parser
// keeps its state between calls to feed, so the tests of split input, END and recovery hold on to
// one parser, while the path cases use a new one for each input. The helpers here turn commands
// into plain strings, with an error shown as "error" and its number, so one list comparison covers
// count, order, text and failure. The pattern tests go from spelling to match and suffixes, and
// the table test builds on them by matching each row's own spellings against the rows before it.
std::vector<std::string> texts(const std::vector<Command> &commands) {
    std::vector<std::string> out;
    for (const Command &command : commands) {
        out.push_back(command.error == Error::none ? command.text()
                                                   : "error " + std::to_string(static_cast<int>(command.error)));
    }
    return out;
}

// Builds a parser for this call alone, so a message left open by one case cannot run into the
// next. Bytes without a terminator therefore give an empty list.
std::vector<std::string> parse(std::string_view bytes) {
    Parser parser;
    return texts(parser.feed(bytes));
}

struct PathCase {
    const char *input;
    std::vector<std::string> commands;
};

TEST(SimParser, ResolvesHeaderPathsAndSplitsCommands) {
    // The path is the last header without its final node, and relative headers add to it. In the
    // first case FORM leaves DISP:TRAC, so XY:XDEF becomes DISP:TRAC:XY:XDEF and moves the path to
    // DISP:TRAC:XY, which is where YDEF then lands.
    const PathCase cases[] = {
        // After A:B:C, ";D" means A:B:D.
        {"DISP:TRAC:FORM XY;XY:XDEF INT1;YDEF INT2\r",
         {"DISP:TRAC:FORM XY", "DISP:TRAC:XY:XDEF INT1", "DISP:TRAC:XY:YDEF INT2"}},
        {"DISP:CURS:STAT OFF;PHASE:STAT OFF\r", {"DISP:CURS:STAT OFF", "DISP:CURS:PHASE:STAT OFF"}},
        {"HCOP:DEV:LANG PCL; COL 1\r", {"HCOP:DEV:LANG PCL", "HCOP:DEV:COL 1"}},
        // A leading ':' starts at the root; common commands leave the path alone.
        {"*CLS;:FORM INT;:FORM:DINT OFF\r", {"*CLS", "FORM INT", "FORM:DINT OFF"}},
        {"A:B:C 1;*ESR?;D 2\r", {"A:B:C 1", "*ESR?", "A:B:D 2"}},
        {"FORM INT;FORM:DINT 1\r", {"FORM INT", "FORM:DINT 1"}},
        // Each message starts at the root.
        {":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT1\r", {"INIT:CONT:NAME EDGE,1", "TRIG:SOUR INT1"}},
        {"SYST:ERR?;SYST:ERR?\r", {"SYST:ERR?", "SYST:SYST:ERR?"}},
        // Queries with arguments, empty commands, blanks and a line feed.
        {"MEAS:RISE:OVER? INT1\r", {"MEAS:RISE:OVER? INT1"}},
        {"MEAS:PHAS? INT1 , INT2 \r", {"MEAS:PHAS? INT1,INT2"}},
        {"\r*IDN?\r", {"*IDN?"}},
        {"  *RST  ;;  *CLS \r\n*ESR?\r", {"*RST", "*CLS", "*ESR?"}},
        // A line feed ends a message as a carriage return does; CR LF ends one.
        {"A:B 1\nC 2\r\n\nD:E 3;F\n\r", {"A:B 1", "C 2", "D:E 3", "D:F"}},
        // Quoted strings are one argument, ';' and ',' inside included; a doubled quote is one.
        {"MMEM:LOAD:TRAC TRACE1,\"A;B,C.TRC\"\r", {"MMEM:LOAD:TRAC TRACE1,\"A;B,C.TRC\""}},
        {"X 'it''s',\"say \"\"hi\"\"\"\r", {"X \"it's\",\"say \"\"hi\"\"\""}},
        // '#' that does not start a block is plain text.
        {"X #H1F,#\r", {"X #H1F,#"}},
        // Nothing completed without a terminator.
        {"*IDN?", {}},
    };
    for (const PathCase &c : cases) {
        EXPECT_EQ(parse(c.input), c.commands) << "input: " << c.input;
    }
}

TEST(SimParser, GivesTheCommandsOfAMessageOnceItEndsTheLastMarked) {
    Parser parser;
    // Both commands are already closed by ';', yet nothing is given: which command ends the
    // message is not known until the terminator comes.
    EXPECT_TRUE(parser.feed("*IDN?;*ESR?;").empty());
    auto commands = parser.feed("\r*TST?\n");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_FALSE(commands[0].ends_message);
    // The ';' after *ESR? opens an empty command that is dropped, so the end mark has to fall on
    // *ESR?, the last real command, and not on the empty one.
    EXPECT_TRUE(commands[1].ends_message);
    EXPECT_TRUE(commands[2].ends_message);
    // A message cut short by an error still ends once, with its earlier commands.
    commands = parser.feed("*CLS;X #0ab\r");
    ASSERT_EQ(commands.size(), 2u);
    // The refused command takes the place of the last command, behind *CLS, and carries the end
    // mark itself.
    EXPECT_EQ(commands[1].error, Error::invalid_block_data);
    EXPECT_TRUE(commands[1].ends_message);
}

TEST(SimParser, EndWithTheLastByteEndsTheMessageOnce) {
    Parser parser;
    parser.feed("*IDN?;*TST?");
    // end_input stands for the terminator here: both commands come out although no carriage return
    // or line feed was fed.
    EXPECT_EQ(texts(parser.end_input()), (std::vector<std::string>{"*IDN?", "*TST?"}));
    parser.feed("*OPC?\r");
    EXPECT_TRUE(parser.end_input().empty());  // the carriage return ended it already
    // A line feed that is the last byte of a block is data: END still ends the message.
    auto commands = parser.feed("MMEM:DATA \"A.TXT\",#11\n");
    // "#11" announces one length digit and a length of 1, so the line feed is the block's only
    // byte. The message is still open and feed has nothing to give.
    EXPECT_TRUE(commands.empty());
    commands = parser.end_input();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].arguments.at(1).text, "\n");
    EXPECT_TRUE(commands[0].ends_message);
    // A block that END cuts short is refused; the next message stands on its own.
    parser.feed("X #15ab");
    // "#15" promises five bytes and only "ab" came. Without the refusal the parser would take the
    // next message's first bytes as the missing three.
    commands = parser.end_input();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].error, Error::invalid_block_data);
    EXPECT_EQ(texts(parser.feed("*IDN?\r")), std::vector<std::string>{"*IDN?"});
}

TEST(SimParser, ReadsDefiniteLengthBlocksByTheirLength) {
    Parser parser;
    // The explicit length of 12 keeps the NUL and the 'f' after it; built from the literal alone,
    // the string would stop at the NUL.
    const std::string data("a\rb;c\n,d\"e\0f", 12);  // a terminator in a block is data
    // "#212" reads as two length digits, then the length 12. "#10" is one digit and the length 0,
    // so the ';' right after it separates commands again.
    const auto commands = parser.feed("MMEM:DATA \"F.TXT\", #212" + data + "\rSYST:SET #10;*IDN?\r");
    ASSERT_EQ(commands.size(), 3u);

    EXPECT_EQ(commands[0].header, "MMEM:DATA");
    ASSERT_EQ(commands[0].arguments.size(), 2u);
    EXPECT_EQ(commands[0].arguments[0].kind, Argument::Kind::string);
    EXPECT_EQ(commands[0].arguments[0].text, "F.TXT");
    EXPECT_EQ(commands[0].arguments[1].kind, Argument::Kind::block);
    EXPECT_EQ(commands[0].arguments[1].text, data);

    // An empty block, then the next command of the same message.
    EXPECT_EQ(commands[1].header, "SYST:SET");
    ASSERT_EQ(commands[1].arguments.size(), 1u);
    EXPECT_EQ(commands[1].arguments[0].kind, Argument::Kind::block);
    EXPECT_EQ(commands[1].arguments[0].text, "");
    // The '?' is not part of the header; it is reported through the query flag.
    EXPECT_EQ(commands[2].header, "*IDN");
    EXPECT_TRUE(commands[2].query);
}

struct ErrorCase {
    std::string input;
    Error error;
};

TEST(SimParser, RefusesMalformedCommandsAndResynchronises) {
    const std::string too_long_header(Parser::max_header + 1, 'A');
    std::string many_arguments = "X 0";
    // With the leading 0 this makes max_arguments + 1 arguments, one more than a command may have.
    for (std::size_t i = 0; i < Parser::max_arguments; ++i) many_arguments += ",1";
    // The same '#' can fail in different ways. "#15abcde junk" is a whole five-byte block with
    // text behind it, so a syntax error; "#3ab" has letters where length digits belong, so bad
    // block data; "#9999999999" is a well-formed header for 999999999 bytes, which must be refused
    // and not waited for.
    const ErrorCase cases[] = {
        {"X 1,,2\r", Error::syntax_error},
        {"X ,1\r", Error::syntax_error},
        {"X 1,\r", Error::syntax_error},
        {"X \"abc\r", Error::invalid_string_data},
        {"X \"abc\n", Error::invalid_string_data},
        {"X \"abc\"d\r", Error::syntax_error},
        {"X #15abcde junk\r", Error::syntax_error},
        {"X #3ab\rstill skipped\r", Error::invalid_block_data},
        {"X #3\r", Error::invalid_block_data},
        // The indefinite form has no length to skip by: the rest of the message goes.
        {"X #0ab;c\r", Error::invalid_block_data},
        {"X #9999999999\r", Error::command_error},
        {"?\r", Error::command_header_error},
        {too_long_header + "\r", Error::command_header_error},
        {many_arguments + "\r", Error::parameter_not_allowed},
    };
    for (const ErrorCase &c : cases) {
        Parser parser;
        auto commands = parser.feed(c.input);
        if (commands.empty()) commands = parser.feed("\r");  // "still skipped" case
        // Stops the test here on an empty list, since the next check reads the first element.
        ASSERT_FALSE(commands.empty()) << c.input;
        EXPECT_EQ(commands[0].error, c.error) << c.input;
        // The same parser is used again on purpose: whatever the bad message left behind, the next
        // one must come out whole and alone.
        const auto next = texts(parser.feed("*IDN?\r"));
        EXPECT_EQ(next, std::vector<std::string>{"*IDN?"}) << "after " << c.input;
    }
}

TEST(SimParser, CapsAMessageAndSkipsToItsEnd) {
    Parser parser;
    const std::string filler(Parser::max_message, 'x');
    // "X " and max_message further bytes pass the limit by two within this one call, so the second
    // filler arrives when the message is already over it.
    auto commands = parser.feed("X " + filler);
    commands = parser.feed(filler);  // still the same message: dropped, not stored
    EXPECT_TRUE(commands.empty());
    commands = parser.feed("\r*IDN?\r");
    // The oversized message yields a single error command however much of it was dropped, and
    // *IDN? follows as a message of its own.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].error, Error::command_error);
    EXPECT_EQ(commands[1].text(), "*IDN?");
    EXPECT_EQ(commands[1].error, Error::none);

    // A message of exactly the limit passes.
    Parser exact;
    const std::string header = "X ";
    // The terminator counts towards the limit: 2 bytes of header, max_message - 3 of 'y' and 1
    // carriage return make exactly max_message.
    commands = exact.feed(header + std::string(Parser::max_message - header.size() - 1, 'y') + "\r");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].error, Error::none);
}

TEST(SimParser, GivesTheSameCommandsWhateverPiecesTheBytesComeIn) {
    // Holds the places where a cut could change the result: an empty message, relative headers, a
    // ';' in quotes, doubled quotes, CR LF, a bare line feed and a trailing ';'. The block "#214"
    // has 14 data bytes, terminators and a quote among them.
    const std::string message = std::string("\r*IDN?\rDISP:TRAC:FORM XY;XY:XDEF INT1;YDEF INT2\r") +
                                "MMEM:DATA \"A;B.TXT\", #214ab\rc;d\n\r\"ef,gh\r" + "HCOP:DEV:LANG PCL; COL 1\r" +
                                "X 'q''s',#H1F ; *ESR?\rBAD 1,,2\r\n*OPC\n*TST?;\r";
    Parser whole;
    const auto expected = whole.feed(message);
    // By message: *IDN? gives 1, DISP 3, MMEM 1, HCOP 2, X with *ESR? 2, BAD 1, *OPC 1 and *TST?
    // 1, together 12. The empty message and the last empty command add none.
    ASSERT_EQ(expected.size(), 12u);
    // Pieces of one byte put a cut between all neighbouring bytes; the longer ones move the cuts
    // through tokens, quotes and the block at other offsets.
    for (std::size_t piece = 1; piece <= 10; ++piece) {
        Parser parser;
        std::vector<Command> got;
        for (std::size_t i = 0; i < message.size(); i += piece) {
            for (Command &command : parser.feed(std::string_view(message).substr(i, piece))) {
                got.push_back(std::move(command));
            }
        }
        ASSERT_EQ(got.size(), expected.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text(), expected[i].text()) << "pieces of " << piece << ", command " << i;
            EXPECT_EQ(got[i].error, expected[i].error) << "pieces of " << piece << ", command " << i;
            EXPECT_EQ(got[i].ends_message, expected[i].ends_message) << "pieces of " << piece << ", command " << i;
            ASSERT_EQ(got[i].arguments.size(), expected[i].arguments.size());
            for (std::size_t a = 0; a < got[i].arguments.size(); ++a) {
                // The kind is compared separately, so the check does not rely on text() spelling
                // each kind differently.
                EXPECT_EQ(got[i].arguments[a].kind, expected[i].arguments[a].kind);
            }
        }
    }
}

TEST(SimParser, SurvivesArbitraryBytes) {
    // The fixed seed repeats the same noise on each run with a given standard library, so a
    // failure can be reproduced.
    std::minstd_rand random(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> piece(1, 4096);
    // Bytes from the characters that steer the parser, and anything else.
    const std::string steering = "\r;,\"'#0123456789: ?*\n";
    Parser parser;
    std::string noise;
    for (int round = 0; round < 64; ++round) {
        noise.resize(piece(random));
        for (char &c : noise) {
            const int b = byte(random);
            // Values below 128, about half of them, pick a steering character by remainder: 22 %
            // 21 is 1, which is ';'. The others go in unchanged as bytes from 128 to 255, which
            // are negative where char is signed.
            c = b < 128 ? steering[static_cast<std::size_t>(b) % steering.size()] : static_cast<char>(b);
        }
        for (const Command &command : parser.feed(noise)) {
            // One character past max_header is allowed, which is the length at which a header is
            // refused.
            EXPECT_LE(command.header.size(), Parser::max_header + 1);
            EXPECT_LE(command.arguments.size(), Parser::max_arguments);
        }
    }
    // Whatever state it was left in ends within one message's length.
    parser.feed(std::string(Parser::max_message, 'x'));
    // The open message may still give commands or errors of its own before these terminators end
    // it, so only the last command is checked.
    const auto commands = parser.feed("\r\r*IDN?\r");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().text(), "*IDN?");
    EXPECT_EQ(commands.back().error, Error::none);
}

struct MatchCase {
    const char *pattern;
    const char *header;
    bool matches;
    // One value for each '#' of the pattern, in order, whether or not the header spells the
    // number. It is compared only when the header is expected to match.
    std::vector<int> suffixes;
};

TEST(SimPattern, MatchesShortAndLongFormsInAnyCaseWithSuffixes) {
    // A node matches in its short or its full form and nothing between, so DISPL fails. A missing
    // suffix counts as 1, even when its whole optional node is left out: TRIG:LEV still gives {1}
    // for SEQuence#.
    const MatchCase cases[] = {
        {"DISPlay:TRACe:STATe#", "DISP:TRAC:STAT1", true, {1}},
        {"DISPlay:TRACe:STATe#", "display:trace:state2", true, {2}},
        {"DISPlay:TRACe:STATe#", "DisPlay:TRAC:STAT", true, {1}},
        {"DISPlay:TRACe:STATe#", "DISPL:TRAC:STAT", false, {}},
        {"DISPlay:TRACe:STATe#", "DISP:TRAC", false, {}},
        {"DISPlay:TRACe:STATe#", "DISP:TRAC:STAT:X", false, {}},
        {"DISPlay:TRACe:STATe#", "DISP::STAT", false, {}},
        {"DISPlay:TRACe:STATe#", "DISP:TRAC:STAT1234567", false, {}},
        {"DISPlay:CURSor#:VOLTage#:POSition", "DISP:CURS1:VOLT:POS", true, {1, 1}},
        {"DISPlay:CURSor#:VOLTage#:POSition", "DISP:CURS:VOLT2:POS", true, {1, 2}},
        {"FORMat:DINT", "FORM:DINT", true, {}},
        {"FORMat:DINT", "FORM:DINT1", false, {}},
        {"SYSTem:ERRor[:NEXT]", "SYST:ERR", true, {}},
        {"SYSTem:ERRor[:NEXT]", "SYSTEM:ERROR:NEXT", true, {}},
        {"SYSTem:ERRor[:NEXT]", "SYST:NEXT", false, {}},
        {"TRIGger[:SEQuence#]:LEVel", "TRIG:SEQ2:LEV", true, {2}},
        {"TRIGger[:SEQuence#]:LEVel", "TRIG:LEV", true, {1}},
        {"[SENSe:]VOLTage#:RANGe", "VOLT2:RANG", true, {2}},
        {"[SENSe:]VOLTage#:RANGe", "SENS:VOLT:RANG", true, {1}},
        {"*IDN", "*idn", true, {}},
        {"*IDN", "*IDN1", false, {}},
        {"*IDN", "IDN", false, {}},
    };
    for (const MatchCase &c : cases) {
        std::vector<int> suffixes;
        EXPECT_EQ(HeaderPattern(c.pattern).match(c.header, &suffixes), c.matches) << c.pattern << " / " << c.header;
        if (c.matches) {
            EXPECT_EQ(suffixes, c.suffixes) << c.pattern << " / " << c.header;
        }
    }
}

TEST(SimPattern, NamesSettingsByShortFormsAndRefusesBadNotation) {
    // key writes the short forms, includes optional nodes and fills suffixes it is not given with
    // 1, so different spellings of a setting share one name.
    EXPECT_EQ(HeaderPattern("DISPlay:TRACe:STATe#").key({2}), "DISP:TRAC:STAT2");
    EXPECT_EQ(HeaderPattern("FORMat[:DATA]").key({}), "FORM:DATA");
    EXPECT_EQ(HeaderPattern("TRIGger[:SEQuence#]:LEVel").key({}), "TRIG:SEQ1:LEV");
    for (const char *bad : {"", "A[", "A]", "[[A]]", "A#B", "#", "A1", "A:*B", "A:B-C"}) {
        // The braces matter: as a statement, HeaderPattern(bad) would declare a variable called
        // bad and build nothing from the text.
        EXPECT_THROW(HeaderPattern{bad}, std::invalid_argument) << bad;
    }
}

TEST(SimValues, ParsesScpiNumbersAndBooleansOnly) {
    EXPECT_EQ(parse_real("1.5"), 1.5);
    EXPECT_EQ(parse_real("+.5E-3"), 0.0005);
    EXPECT_EQ(parse_real("-2."), -2.0);
    // The C library's strtod accepts "inf", "nan" and "0x10", and would read "1.5V" up to the V.
    // These must be refused here, so the whole text has to fit the decimal form.
    for (const char *bad : {"", ".", "e3", "1e", "1.5V", "inf", "nan", "0x10", "1 2", "--1"}) {
        EXPECT_FALSE(parse_real(bad)) << bad;
    }
    EXPECT_EQ(parse_integer("+42"), 42);
    EXPECT_EQ(parse_integer("-7"), -7);
    // The last text has 20 digits and exceeds a 64-bit integer: overflow is refused, not clamped
    // or wrapped.
    for (const char *bad : {"", "4.0", "1e3", "x", "99999999999999999999"}) EXPECT_FALSE(parse_integer(bad)) << bad;
    EXPECT_EQ(parse_boolean("on"), true);
    EXPECT_EQ(parse_boolean("1"), true);
    EXPECT_EQ(parse_boolean("Off"), false);
    EXPECT_EQ(parse_boolean("0"), false);
    for (const char *bad : {"", "2", "ONN", "yes"}) EXPECT_FALSE(parse_boolean(bad)) << bad;
}

// Every built-in row is valid and reachable: no earlier row with the same form takes its own
// short or long spelling.
TEST(SimTables, EveryBuiltInRowIsValidAndReachable) {
    EXPECT_NO_THROW(CommandSet{});
    const std::vector<Row> rows = builtin_rows();
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HeaderPattern own(rows[i].pattern);
        std::string long_form;
        // Dropping only the notation characters keeps optional nodes in the spelling:
        // SYSTem:ERRor[:NEXT] becomes SYSTEM:ERROR:NEXT.
        for (const char *p = rows[i].pattern; *p != '\0'; ++p) {
            if (*p == '[' || *p == ']' || *p == '#') continue;
            long_form += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
        // A pattern that opens with an optional node such as "[:" would leave a colon in front,
        // which is not part of the header to match.
        if (long_form[0] == ':') long_form.erase(0, 1);
        for (const std::string &spelling : {own.key({}), long_form}) {
            std::vector<int> suffixes;
            EXPECT_TRUE(own.match(spelling, &suffixes)) << rows[i].pattern << " / " << spelling;
            for (std::size_t j = 0; j < i; ++j) {
                // Rows compete only if both can be set or both can be queried. A set-only row may
                // therefore share its header with a later query-only row.
                const bool same_form = (rows[j].set && rows[i].set) || (rows[j].query && rows[i].query);
                EXPECT_FALSE(same_form && HeaderPattern(rows[j].pattern).match(spelling, &suffixes))
                    << rows[i].pattern << " is shadowed by " << rows[j].pattern;
            }
        }
    }
}

}  // namespace
}  // namespace vqd4k18::sim
