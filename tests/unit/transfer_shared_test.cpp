// The procedures the waveform and file operations share: the file-name rule, quotable names, the
// catalog check, block headers and the block read over a memory line.
#include "support/helpers.h"
#include "support/memory_transport.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::transfer;
using vqd4k18::test::block_of;
using vqd4k18::test::MemorySession;

namespace {

// A memory session set up as the driver leaves a serial session: reads end at the carriage
// return, formatted output is flushed at once, short time-outs.
struct Line : MemorySession {
    explicit Line(const std::string &input, ViUInt16 type = VI_INTF_ASRL) : MemorySession(type) {
        // The whole answer waits on the line before anything is sent, so these tests check what is
        // written and read, not the timing between them.
        line->input = input;
        viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r');
        viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR);
        // With flushing on each access, formatted output reaches the line at once, and written()
        // shows a command as soon as the call returns.
        viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
        viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
        // Cases that must time out wait 50 ms, which keeps the test quick.
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50);
    }
};

std::vector<unsigned char> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

// A serial memory session that ends reads only at their count, as a binary transfer does.
struct BinaryLine : Line {
    explicit BinaryLine(const std::string &input, ViUInt16 type = VI_INTF_ASRL) : Line(input, type) {
        // Runs after Line's constructor and so replaces its carriage-return ending. Otherwise a
        // block with a carriage return in its data would be cut there. The attribute belongs to
        // serial sessions only.
        if (type == VI_INTF_ASRL) viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    }
};

}  // namespace

TEST(FileNameRule, NamesAndExtensions) {
    struct Case {
        const char *name;
        ViInt16 drive;
        const char *extension;
        bool invalid;
    };
    // With drive 0 only the part after the last separator is judged; with drive 1 the whole text
    // is. "c:\dir\ab.trc" therefore passes as "ab.trc" in the first case, while in the second its
    // 13 characters are already over the limit of 12.
    const Case cases[] = {
        {"ABCDEFGH.TRC", 1, ".TRC", false},     // 12 characters: the 8.3 limit
        {"ABCDEFGHI.TRC", 1, ".TRC", true},     // 13
        {"c:\\dir\\ab.trc", 0, ".TRC", false},  // name part "ab.trc", extension in any case
        {"c:\\dir\\ab.trc", 1, ".TRC", true},   // the whole text on the instrument
        {"/tmp/some/dir/ab.trc", 0, ".TRC", false},
        {"/tmp/dir/ABCDEFGHI.TRC", 0, ".TRC", true},
        {"TRACE.CFG", 1, ".TRC", true},
        {"TRACE.CFG", 0, ".CFG", false},
        {"TRACE", 1, ".TRC", true},             // no dot
        {"A.TRC.BAK", 1, ".TRC", true},         // the last dot decides
        {"dir.trc\\TRACE", 0, ".TRC", true},    // the dot of a folder is not an extension of the name
        {"", 1, ".TRC", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vqd4k18_invalidFilename(c.name, c.drive, c.extension), c.invalid ? VI_TRUE : VI_FALSE) << c.name;
    // A null name counts as invalid and must not be read.
    EXPECT_EQ(vqd4k18_invalidFilename(nullptr, 1, ".TRC"), VI_TRUE);
}

TEST(QuotableName, QuotesAndControlCharactersAreRefused) {
    EXPECT_TRUE(quotable_name("TRACE1.TRC"));
    EXPECT_TRUE(quotable_name("A B.TRC"));
    // The name travels inside double quotes in a command line, so a quote or a line ending in it
    // would end the string or the message early.
    for (const char *name : {"A\".TRC", "A\r.TRC", "A\n.TRC", "A\x1f.TRC", "A\x7f.TRC"})
        EXPECT_FALSE(quotable_name(name)) << static_cast<int>(name[1]);
    EXPECT_FALSE(quotable_name(nullptr));
}

TEST(CatalogCheck, WholeNamesIgnoringCase) {
    // Two plain numbers come before the quoted entries, and each entry holds the name followed by
    // further fields. Only the part up to the first comma may be compared.
    const std::string listing = "1234,5678,\"DATA.TRC,,200042\",\"SETUP1.CFG,,512\",\"x_1.trc,,9\"\r";
    struct Case {
        const char *name;
        bool present;
    };
    // DATA.TR and ATA.TRC are both pieces of DATA.TRC, so a plain substring search would wrongly
    // find them.
    const Case cases[] = {
        {"DATA.TRC", true}, {"data.trc", true}, {"A.TRC", false},   {"DATA.TR", false},
        {"ATA.TRC", false}, {"SETUP1.CFG", true}, {"SETUP1", false}, {"X_1.TRC", true},
    };
    for (const Case &c : cases) {
        Line session(listing);
        std::vector<unsigned char> buffer(kReceptionBufferSize);
        // Starts with the wrong answer, so a call that succeeds without setting the result fails
        // the check.
        bool present = !c.present;
        // VISA reports some successful reads with positive codes, so success is any status from
        // VI_SUCCESS up.
        ASSERT_GE(catalog_contains(session.vi, buffer.data(), c.name, &present), VI_SUCCESS) << c.name;
        EXPECT_EQ(session.line->written(), "MMEM:CAT?\r");
        EXPECT_EQ(present, c.present) << c.name;
    }
}

TEST(CatalogCheck, OverwriteRuleOnTheInstrument) {
    const std::string listing = "0,0,\"T1.TRC,,10\"\r";
    struct Case {
        const char *name;
        ViBoolean overwrite;
        ViStatus status;
        const char *sent;
    };
    // A name in use without leave to overwrite stops after the catalog query. With leave, the file
    // is deleted under the caller's own spelling, t1.trc. A free name needs no delete, so only the
    // query goes out.
    const Case cases[] = {
        {"T1.TRC", 0, VQD4K18_ERROR_FILENAME_USED, "MMEM:CAT?\r"},
        {"t1.trc", 1, VI_SUCCESS, "MMEM:CAT?\rMMEM:DEL \"t1.trc\"\r"},
        {"T2.TRC", 0, VI_SUCCESS, "MMEM:CAT?\r"},
    };
    for (const Case &c : cases) {
        Line session(listing);
        std::vector<unsigned char> buffer(kReceptionBufferSize);
        EXPECT_EQ(clear_instrument_name(session.vi, buffer.data(), c.name, c.overwrite), c.status) << c.name;
        EXPECT_EQ(session.line->written(), c.sent) << c.name;
    }
}

TEST(BlockHeader, FaultsAreTold) {
    struct Case {
        const char *bytes;
        bool hash_anywhere;
        HeaderResult result;
        std::size_t hash_at, digits, length;
    };
    // The fields follow from the text: in "ab#3500" the '#' is at 2, 3 digits follow and the
    // length is 500. "#62000" promises six digits and has four, so it is incomplete and not wrong.
    // "#3-10" is bad because a sign is no digit, though a number parser would take it.
    const Case cases[] = {
        {"#6200034xyz", false, HeaderResult::ok, 0, 6, 200034},
        {"ab#3500", true, HeaderResult::ok, 2, 3, 500},
        {"ab#3500", false, HeaderResult::missing_hash, 0, 0, 0},
        {"abcdef", true, HeaderResult::missing_hash, 0, 0, 0},
        {"#0abc", false, HeaderResult::bad_digit_count, 0, 0, 0},  // indefinite form
        {"#x123", false, HeaderResult::bad_digit_count, 0, 0, 0},
        {"#32a0", false, HeaderResult::bad_length, 0, 0, 0},
        {"#3-10", false, HeaderResult::bad_length, 0, 0, 0},
        {"#", false, HeaderResult::incomplete, 0, 0, 0},
        {"#62000", false, HeaderResult::incomplete, 0, 0, 0},
        {"#9999999999", false, HeaderResult::ok, 0, 9, 999999999},
    };
    for (const Case &c : cases) {
        const auto bytes = bytes_of(c.bytes);
        BlockHeader header{};
        EXPECT_EQ(parse_block_header(bytes.data(), bytes.size(), c.hash_anywhere, &header), c.result) << c.bytes;
        // The header's fields are compared only after a good result; a fault promises nothing
        // about them.
        if (c.result != HeaderResult::ok) continue;
        EXPECT_EQ(header.hash_at, c.hash_at) << c.bytes;
        EXPECT_EQ(header.digits, c.digits) << c.bytes;
        EXPECT_EQ(header.length, c.length) << c.bytes;
    }
}

// The serial rows read exactly the block and its trailing bytes, whatever pieces the line
// hands over; what follows stays for the next read.
TEST(BlockRead, SerialRowsTakeExactlyTheirAnswer) {
    // Data made only of carriage returns would stop any read that still ends at the termination
    // character after one byte.
    const std::string data(300, '\r');
    struct Case {
        BlockAnswer kind;
        std::string answer;
    };
    // A trace may have text before its '#' and ends in five bytes, CR LF CR LF CR; the other kinds
    // start at the '#' and end in CR LF.
    const Case cases[] = {
        {BlockAnswer::trace, "xyz" + block_of(data) + "\r\n\r\n\r"},
        {BlockAnswer::trace_file, block_of(data) + "\r\n"},
        {BlockAnswer::setup, block_of(data) + "\r\n"},
        {BlockAnswer::file, block_of(data) + "\r\n"},
        {BlockAnswer::file, block_of("0123456789AB") + "\r\n"},  // smaller than any fixed first read
    };
    for (const Case &c : cases) {
        // Small pieces force the reader to collect header, data and trailer over many reads, while
        // 65536 can hand over everything at once.
        for (std::size_t piece : {1u, 7u, 199u, 65536u}) {
            // Bytes waiting past the answer would be a block longer than it announces.
            BinaryLine line(c.answer);
            line.line->largest_read = piece;
            std::vector<unsigned char> buffer(kReceptionBufferSize);
            std::size_t received = 0;
            ASSERT_EQ(read_block_answer(line.vi, true, c.kind, buffer.data(), &received), VI_SUCCESS)
                << static_cast<int>(c.kind) << " piece " << piece;
            // The count and the buffer cover the complete answer, with text before the block,
            // header and trailer, not just the data.
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + received), c.answer);
            EXPECT_EQ(line.line->input, "");
        }
    }
}

TEST(BlockRead, MalformedAnswersAreRefusedAndDiscarded) {
    const std::string data(300, 'd');
    struct Case {
        const char *what;
        BlockAnswer kind;
        std::string answer;
        ViStatus status;
    };
    // Faults in the header are told as soon as it is read; missing bytes show up as a time-out,
    // since a serial line has no other sign of an early end. The last case is a correct block, but
    // its 13 bytes are fewer than the first read for a trace asks for.
    const Case cases[] = {
        {"no '#'", BlockAnswer::trace, std::string(250, 'x'), VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"'#' not at 0", BlockAnswer::setup, "x" + block_of(data) + "\r\n", VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"no digit count", BlockAnswer::trace, "#" + data, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"digit count 0", BlockAnswer::file, "#0" + data, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"letters in length", BlockAnswer::file, "#3x00" + data, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"larger than the buffer", BlockAnswer::trace, "#6300000" + data, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"cut short", BlockAnswer::trace, block_of(data).substr(0, 250), VI_ERROR_TMO},
        {"first read short", BlockAnswer::trace, "#15abcde\r\n\r\n\r", VI_ERROR_TMO},
    };
    for (const Case &c : cases) {
        BinaryLine line(c.answer);
        std::vector<unsigned char> buffer(kReceptionBufferSize);
        // Starts at 99 so that the zero expected after a failure must have been written by the
        // call.
        std::size_t received = 99;
        EXPECT_EQ(read_block_answer(line.vi, true, c.kind, buffer.data(), &received), c.status) << c.what;
        EXPECT_EQ(received, 0u) << c.what;
        // What remains of a bad answer must be gone, or the next query would read it as its own
        // reply.
        EXPECT_EQ(line.line->input, "") << c.what;
    }
}

TEST(BlockRead, OtherInterfacesReadOnceAndCheckTheBlock) {
    const std::string data(300, '\r');
    struct Case {
        const char *what;
        std::string answer;
        ViStatus status;
    };
    const Case cases[] = {
        {"whole", block_of(data) + "\r\n", VI_SUCCESS},
        {"cut short", block_of(data).substr(0, 200), VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"no header", data, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"longer than the buffer", block_of(std::string(kReceptionBufferSize, 'd')), VQD4K18_ERROR_INTERPRETING_RESPONSE},
    };
    for (const Case &c : cases) {
        BinaryLine line(c.answer, VI_INTF_USB);
        // The line signals the end of the message after its last byte, so a short read returns
        // without waiting. That is why the cut block is an interpreting error here and a time-out
        // on a serial line.
        line.line->end_after_input = true;
        std::vector<unsigned char> buffer(kReceptionBufferSize);
        std::size_t received = 0;
        EXPECT_EQ(read_block_answer(line.vi, false, BlockAnswer::trace_file, buffer.data(), &received), c.status)
            << c.what;
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(received, c.answer.size());
        }
    }
}

TEST(BinaryTransferMode, SettingsComeBackOnEveryPath) {
    for (ViUInt16 type : {ViUInt16{VI_INTF_ASRL}, ViUInt16{VI_INTF_USB}}) {
        Line session("", type);
        // Replaces the 50 ms set by the constructor, giving the check after the block a value of
        // its own to find again.
        viSetAttribute(session.vi, VI_ATTR_TMO_VALUE, 4000);
        {
            BinaryTransfer binary(session.vi, kTransferTimeoutMs);
            EXPECT_EQ(binary.status(), VI_SUCCESS);
            EXPECT_EQ(binary.stream(), type == VI_INTF_ASRL);
            ViUInt32 timeout = 0;
            viGetAttribute(session.vi, VI_ATTR_TMO_VALUE, &timeout);
            EXPECT_EQ(timeout, kTransferTimeoutMs);
            if (type == VI_INTF_ASRL) {
                // 9 is neither of the values expected in this test, so a viGetAttribute that
                // failed and left it alone could not pass. A start of 0 would equal
                // VI_ASRL_END_NONE.
                ViUInt16 end_in = 9;
                viGetAttribute(session.vi, VI_ATTR_ASRL_END_IN, &end_in);
                EXPECT_EQ(end_in, VI_ASRL_END_NONE);
            }
        }  // left without end(): a failure's path
        ViUInt32 timeout = 0;
        viGetAttribute(session.vi, VI_ATTR_TMO_VALUE, &timeout);
        // BinaryTransfer has gone out of scope by now, and its destructor alone has to put the
        // settings back.
        EXPECT_EQ(timeout, 4000u);
        if (type == VI_INTF_ASRL) {
            ViUInt16 end_in = 9;
            viGetAttribute(session.vi, VI_ATTR_ASRL_END_IN, &end_in);
            EXPECT_EQ(end_in, VI_ASRL_END_TERMCHAR);
        }
    }
}

TEST(AcquisitionPauseTest, StopsOnlyARunningAcquisition) {
    struct Case {
        const char *run_state;
        bool resumes;
        const char *sent;
    };
    // Only the answer 1 counts as running. Then the pause sends its query, a stop and, on resume,
    // a start; for other answers just the query goes out, so an acquisition that was already
    // stopped is not started by mistake.
    const Case cases[] = {
        {"1\r", true, "TRIG:RUN:STAT?\rTRIG:RUN:STAT 0\rTRIG:RUN:STAT 1\r"},
        {"0\r", false, "TRIG:RUN:STAT?\r"},
        {"RUN\r", false, "TRIG:RUN:STAT?\r"},  // unknown: counted as stopped
    };
    for (const Case &c : cases) {
        Line session(c.run_state);
        // The constructor asks for the state and stops a running acquisition, so the stop has been
        // sent before resume is called.
        AcquisitionPause pause(session.vi);
        pause.resume();
        pause.resume();  // at most once
        // Read while the pause still exists, so the record holds what the constructor and the two
        // resume calls sent.
        EXPECT_EQ(session.line->written(), c.sent) << c.run_state;
    }
}
