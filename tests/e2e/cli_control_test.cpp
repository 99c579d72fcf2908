// vqd4k18's controls end to end: each trigger and vertical option as the bytes the instrument
// receives, the everyday commands, convert against acquire, "did you mean", and text from the
// instrument made safe.
#include "support/cli_fixture.h"
#include "support/files_support.h"

#include "sim/commands.h"

#include <chrono>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Adds one helper to the shared fixture: a bounded wait for bytes that a finished program has
// written but the simulator may not have taken in yet. The other checks in this suite read
// sim->received() directly.
class CliControl : public CliTest {
protected:
    // Takes a fresh copy of everything received on each turn and searches all of it, so a command
    // that arrives in two pieces is still matched. Between turns it waits for one byte more than
    // the copy held. The three seconds cover the whole call, not each wait, and running out of
    // them gives false.
    bool received_eventually(const std::string &bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            const std::string got = sim->received();
            // The search comes before the deadline check, so bytes brought by the last wait still
            // count.
            if (contains(got, bytes)) return true;
            // The time left is cut to whole milliseconds, so less than one millisecond counts as
            // none. It is worked out again on each turn, so a trickle of unrelated bytes cannot
            // stretch the total.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !sim->wait_for_bytes(got.size() + 1, static_cast<int>(left.count()))) return false;
        }
    }
};

// One run of the program and what it must put on the line. Commands joined in one string must
// arrive in that order with nothing between them; separate strings may arrive in any order, with
// other commands around them.
struct BytesCase {
    std::vector<std::string> words;
    std::vector<std::string> sent;     // each in what the instrument received
    // Fragments without the closing \r, so that they rule out a command whatever value it carries:
    // "TRIG:LEV" would match "TRIG:LEV 0.005" too.
    std::vector<std::string> not_sent;
};

}  // namespace

// Runs each row as a separate program against the same simulator. The bare trigger row pins the
// defaults, which are sent even though no option was given. The rows after it mostly check just
// the command that their option changes.
TEST_F(CliControl, EachControlIsTheBytesTheInstrumentReceives) {
    // Some options silence a command instead of changing it. A line trigger takes --trigger-level
    // 0.005 without complaint but sends no TRIG:LEV, the two reject couplings send a filter
    // command in place of TRIG:COUP, and ATRIG is absent in normal and single mode. Values are
    // rewritten on the way: 1.5MHz leaves as 1.500e+06 and 2e-6 as 2e-06.
    const BytesCase cases[] = {
        {{"trigger"},
         {"TRIG:SEQ1:SLOP POS\rTRIG:LEV 0\rTRIG:HOLD 4e-08\rTRIG:HYST 0\rTRIG:COUP AC\r",
          ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT1\rTRIG:SEQ1:ATRIG 1\r"},
         {}},
        {{"trigger", "--trigger-source", "2", "--slope", "falling", "--trigger-level", "0.5"},
         {"TRIG:SEQ1:SLOP NEG\rTRIG:LEV 0.5\r", "TRIG:SOUR INT2\r"},
         {}},
        {{"trigger", "--trigger-source", "ext"}, {"TRIG:SOUR INT3\r"}, {}},
        {{"trigger", "--trigger-source", "line", "--trigger-level", "0.005"},
         {"TRIG:SEQ1:SLOP POS\r:INIT:CONT:NAME LINE,1\rTRIG:SEQ1:ATRIG 1\r"},
         {"TRIG:LEV"}},
        {{"trigger", "--trigger-coupling", "dc"}, {"TRIG:COUP DC\r"}, {}},
        {{"trigger", "--trigger-coupling", "lf-reject"}, {"TRIG:FILT:HPAS 1\r"}, {"TRIG:COUP"}},
        {{"trigger", "--trigger-coupling", "hf-reject"}, {"TRIG:FILT:LPAS 1\r"}, {"TRIG:COUP"}},
        {{"trigger", "--noise-reject", "--holdoff", "1e-3"}, {"TRIG:HOLD 0.001\rTRIG:HYST 1\r"}, {}},
        {{"trigger", "--trigger-mode", "normal"}, {":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT1\r"}, {"ATRIG"}},
        {{"trigger", "--trigger-mode", "single"}, {":INIT:NAME EDGE\rTRIG:SOUR INT1\r"}, {"ATRIG"}},
        {{"trigger", "--trigger-mode", "single", "--pulse-width", "1e-6", "--pulse-when", "wider"},
         {"TRIG:TYP SUP\r", "TRIG:SEQ2:DEL 1e-06\r", "INIT:NAME PUL\r"},
         {}},
        {{"trigger", "--trigger-mode", "single", "--delay", "2e-6", "--delay-source", "2"},
         {"ARM:SOUR INT2\r", "TRIG:SEQ3:DEL 2e-06\r", "INIT:NAME DEL\r"},
         {}},
        {{"acquire", "--offset", "0.25", "--bandwidth", "20e6"}, {"BAND1 2.000e+07\r", "VOLT1:RANG:OFFS 0.25\r"}, {}},
        {{"acquire", "--bandwidth", "1.5MHz"}, {"BAND1 1.500e+06\r"}, {}},
        {{"acquire", "--average", "16"}, {"AVER:TYPE NORM\rAVER 1\rDISP:TRACE:MODE NORM\rAVER:COUN 16\r"}, {}},
        {{"acquire", "--single"}, {":INIT:NAME EDGE\rTRIG:SOUR INT1\r", "TRIG:RUN:STAT 1\r", "*OPC?\r:DISP:TRAC:STAT1?\rTRAC? INT1\r"}, {}},
        {{"autoset"}, {"AUTOS:EXE\r"}, {}},
        {{"reset"}, {"*RST"}, {}},
        {{"selftest"}, {"*TST?\r"}, {}},
        {{"hardcopy", "--port", "network", "--format", "gif", "--colour"},
         {"HCOP:DEST \"NET\"\r", "HCOP:DEV:LANG GIF; COL 1\r", "HCOP:SDUM\r"},
         {}},
    };
    for (const BytesCase &c : cases) {
        // The words joined by spaces, so that a failure names the row it came from.
        std::string name;
        for (const std::string &w : c.words) name += w + " ";
        // Without this, bytes from an earlier row could satisfy this row's sent list or break its
        // not_sent list.
        sim->clear_received();
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 0) << name << r.err;
        // The program may exit right after its last write: what it sent may still be on its way.
        for (const std::string &bytes : c.sent) EXPECT_TRUE(received_eventually(bytes)) << name << ": " << bytes;
        // Copied only after the waits above, so a forbidden command sent ahead of the last
        // expected bytes is already in it. A row with not_sent entries therefore needs at least
        // one sent entry to wait for.
        const std::string got = sim->received();
        for (const std::string &bytes : c.not_sent) EXPECT_FALSE(contains(got, bytes)) << name << ": " << bytes;
    }
}

// Checks the one-line reports, then the two ways a hardcopy is refused: exit code 1 for a computer
// file that already exists, 2 for a name the program does not accept.
TEST_F(CliControl, EverydayCommandsSayWhatTheyDid) {
    EXPECT_EQ(run({"autoset"}).out, "autoset done\n");
    EXPECT_EQ(run({"reset"}).out, "instrument reset\n");
    EXPECT_EQ(run({"selftest"}).out, "self-test: 0 (No Error)\n");
    // Makes the simulator report a failed self-test. The result still goes to standard output, and
    // the exit code alone turns it into a failure.
    sim->with_state([](sim::State &s) { s.self_test_result = 2; });
    const CliRun failed = run({"selftest"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(contains(failed.out, "self-test: 2")) << failed.out;

    // The hardcopy into an instrument file, and from there to a computer file.
    put_instrument_file(*sim, "SCREEN01", "picture");
    // The instrument file was filled with "picture" beforehand, so finding that text in shot.bmp
    // shows that the copy came from SCREEN01.
    const CliRun copy = run({"hardcopy", "--file", "SCREEN01", "--to", "shot.bmp"});
    ASSERT_EQ(copy.exit_code, 0) << copy.err;
    EXPECT_TRUE(contains(sim->received(), "HCOP:DEST \"SCREEN01\"\r")) << sim->received();
    EXPECT_EQ(read_whole_file(folder.file("shot.bmp")), "picture");
    EXPECT_EQ(run({"hardcopy", "--file", "SCREEN01", "--to", "shot.bmp"}).exit_code, 1) << "an existing file is kept";
    // SCREEN1 is one digit shorter than the name accepted above and is refused as a usage error.
    EXPECT_EQ(run({"hardcopy", "--file", "SCREEN1"}).exit_code, 2);
}

// Device clear is the rescue of a line that holds another program's unread answer.
TEST_F(CliControl, ClearRescuesALineLeftWithAnAnswerUnread) {
    // Asks for a whole trace and leaves without reading it, so the next program finds the line
    // occupied by that answer.
    ASSERT_EQ(run({"raw", "TRAC?", "INT1", "--no-read"}).exit_code, 0);
    const CliRun clear = run({"clear"});
    ASSERT_EQ(clear.exit_code, 0) << clear.err;
    EXPECT_EQ(clear.out, "device cleared\n");
    const CliRun idn = run({"raw", "*IDN?"});
    EXPECT_EQ(idn.exit_code, 0) << idn.err;
    // Position 0 matters: trace bytes left over from before would stand in front of the identity.
    EXPECT_EQ(idn.out.find("VQD4k18"), 0u) << idn.out;
}

// Covers subcommands and options, with the option's value given as the next word or after an
// equals sign. Messages are matched as parts of the error text, so a row may quote just its
// telling piece.
TEST_F(CliControl, AMistypedWordSuggestsTheNearestOne) {
    const struct {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"aquire"}, "vqd4k18: 'aquire' is not a subcommand: did you mean acquire?\nTry 'vqd4k18 --help'.\n"},
        {{"trgger"}, "vqd4k18: 'trgger' is not a subcommand: did you mean trigger?\nTry 'vqd4k18 --help'.\n"},
        {{"acquire", "--chanel", "2"}, "vqd4k18 acquire: unknown option --chanel (did you mean --channel?)\n"},
        {{"acquire", "--trigger-levl=1"}, "unknown option --trigger-levl=1 (did you mean --trigger-level?)\n"},
        {{"measure", "freq", "--repaet", "2"}, "(did you mean --repeat?)"},
    };
    for (const auto &c : cases) {
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "subcommands:")) << "the whole usage text";
    }
    // Nothing is close to this word, so no suggestion is made: the newline straight after
    // "subcommand" rules one out.
    const CliRun far = run({"xyzzy"});
    EXPECT_TRUE(contains(far.err, "'xyzzy' is not a subcommand\n")) << far.err;
    // Holds for all six runs, since the record is not cleared in between: a mistyped word is
    // caught before the instrument hears anything.
    EXPECT_TRUE(sim->received().empty());
}

// An identity with terminal escapes and bytes that are not UTF-8 reaches neither the terminal
// raw nor a JSON document invalid.
TEST_F(CliControl, InstrumentTextIsEscapedAndJsonStaysUtf8) {
    // An escape sequence, then 0xff, which cannot occur in UTF-8, then the two bytes of a valid é.
    // A hex escape in a C++ literal runs on through any hex digits that follow, so take care when
    // changing the character after one.
    sim->set_fault(answers_as("VQD4k18 \x1b[2J\xff\xc3\xa9"));
    const CliRun text = run({"idn"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // The escape byte and 0xff come out as visible \x1b and \xff, while the valid é passes
    // unchanged.
    EXPECT_TRUE(contains(text.out, "instrument:  VQD4k18 \\x1b[2J\\xff\xc3\xa9\n")) << text.out;
    const CliRun json = run({"idn", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "\"instrument\":\"VQD4k18 \\u001b[2J\xEF\xBF\xBD\xc3\xa9\"")) << json.out;
}

// A query the instrument refuses ends once its error queue says so, not after the time-out.
TEST_F(CliControl, RawOfARefusedQueryEndsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const CliRun r = run({"raw", "BOGUS?"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "-113,\"Undefined header\"")) << r.err;
    // The limit sits between an immediate refusal and the 4 s time-out, so a slow machine has room
    // but a run that waited in full fails.
    EXPECT_LT(seconds, 3.0) << "the whole 4 s time-out was waited";
}

namespace {

// Returns without answering, so the query is accepted and its reader is left waiting.
void never_complete(sim::Context &) {}

}  // namespace

// A single acquisition that never triggers ends at its wait, says so, and leaves the line clean.
TEST_F(CliControl, ASingleAcquisitionWithoutATriggerEndsAtItsWait) {
    // With *OPC? left unanswered, the program never learns that the acquisition has finished,
    // which is how a missing trigger looks from its side.
    sim::Simulator::Options options;
    options.extra_rows = {sim::query_row("*OPC", never_complete)};
    restart_simulator(options);
    const auto start = std::chrono::steady_clock::now();
    const CliRun r = run({"acquire", "--single", "--wait", "0.5"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "no trigger within 500.0 ms")) << r.err;
    EXPECT_LT(seconds, 3.0);
    // No trace is asked for after the wait fails, so nothing is left on the line for the next
    // program to trip over.
    EXPECT_FALSE(contains(sim->received(), "TRAC?"));
    EXPECT_EQ(run({"raw", "*IDN?"}).exit_code, 0);
}

// An accepted query that is not answered: raw says it is waiting, and ends at its time-out.
TEST_F(CliControl, RawSaysItIsWaitingAndEndsAtItsTimeout) {
    // Registering the header makes the query a known one. Unregistered, it would be refused at
    // once, as BOGUS? is, and the time-out would not be reached.
    sim::Simulator::Options options;
    options.extra_rows = {sim::query_row("TEST:SLOW", never_complete)};
    restart_simulator(options);
    const auto start = std::chrono::steady_clock::now();
    const CliRun r = run({"raw", "TEST:SLOW?", "--timeout", "1"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "has not answered yet: waiting up to 1.000 s")) << r.err;
    EXPECT_TRUE(contains(r.err, "no whole answer within 1.000 s")) << r.err;
    // Allows 3.5 s beyond the requested second, for starting and ending the program.
    EXPECT_LT(seconds, 4.5);
}
