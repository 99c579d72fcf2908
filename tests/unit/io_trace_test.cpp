// The I/O trace over memory lines: how bytes are written down, where the trace goes, and whole
// lines from several threads at once.
#include "platform/visa.h"
#include "support/files_support.h"
#include "support/memory_transport.h"
#include "support/trace_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// VQD4K18_TRACE set while it lives.
class TraceVariable {
public:
    // The last argument 1 makes setenv replace a value already present, and setenv copies the
    // text, so the string may be a temporary.
    explicit TraceVariable(const std::string &value) { ::setenv("VQD4K18_TRACE", value.c_str(), 1); }
    // The variable is removed, not put back to an earlier value, so two of these must not overlap
    // in time.
    ~TraceVariable() { ::unsetenv("VQD4K18_TRACE"); }
};

// A session whose reads end at a carriage return and do not wait. The tests script its input
// through s.line->input and then judge the trace, not the bytes that were read.
struct Line : MemorySession {
    Line() {
        viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r');
        // With a timeout of 0, a read that runs out of input returns VI_ERROR_TMO at once instead
        // of holding up the test.
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0);
    }
    // ViBuf points to non-const bytes, hence the const_cast. The length is passed separately, so
    // zero bytes inside the text would be sent too.
    void write(const std::string &bytes) {
        ViUInt32 count = 0;
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(bytes.data())),
                          static_cast<ViUInt32>(bytes.size()), &count),
                  VI_SUCCESS);
    }
    // Returns the status alone; what was read is thrown away with the buffer, because the tests
    // look for it in the trace.
    ViStatus read(ViUInt32 count) {
        std::vector<unsigned char> buffer(count);
        ViUInt32 got = 0;
        return viRead(vi, buffer.data(), count, &got);
    }
};

TEST(IoTrace, TextIsEscapedAndABlockSplitAcrossReadsIsSummarised) {
    TempFolder folder;
    const TraceVariable variable(folder / "io.log");
    Line s;
    // In "#15" the 1 says that one length digit follows and the 5 is the block's length. The block
    // is 01 02 0d 0a 22, so the carriage return, line feed and quote in it are data, while the
    // backslash and last carriage return are text again.
    s.write("MMEM:DATA \"A.TXT\",#15\x01\x02\r\n\"\\\r");
    std::string data(1000, '\0');
    // Each byte is the low part of its own offset, so the dump shows where a piece starts: offset
    // 598 is 0x256 and appears as 56.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i & 0xFF);
    s.line->input = "#" "4" "1000" + data + "\r\n";
    // The data holds 0x0d at offset 13 and every 256 bytes after it. Without this setting a read
    // would stop there instead of running to its count.
    viSetAttribute(s.vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    EXPECT_EQ(s.read(2), VI_SUCCESS_MAX_CNT);    // "#4"
    EXPECT_EQ(s.read(2), VI_SUCCESS_MAX_CNT);    // half the length
    EXPECT_EQ(s.read(600), VI_SUCCESS_MAX_CNT);  // the rest of the length and 598 bytes of data
    EXPECT_EQ(s.read(500), VI_ERROR_TMO);        // the last 402 bytes and the end of the answer

    // The session is still open here, so its lines must reach the file without waiting for a
    // close.
    const std::vector<TraceLine> lines = read_trace_log(folder / "io.log");
    ASSERT_EQ(lines.size(), 5u);
    for (const TraceLine &line : lines) {
        EXPECT_EQ(line.resource, "MEMORY::INSTR");
        EXPECT_EQ(line.handle, static_cast<unsigned long>(s.vi));
    }
    EXPECT_EQ(lines[0].direction, "write");
    EXPECT_EQ(lines[0].count, 28u);
    EXPECT_EQ(lines[0].status, "VI_SUCCESS");
    // A raw string, so the backslashes are the ones in the trace. 21 bytes of text, 5 of block and
    // 2 of text make up the count of 28.
    EXPECT_EQ(lines[0].bytes, R"("MMEM:DATA \"A.TXT\",#15" <block bytes 0-4 of 5: 01 02 0d 0a 22> "\\\r")");
    EXPECT_EQ(lines[1].bytes, R"("#4")");
    EXPECT_EQ(lines[2].bytes, R"("10")");
    EXPECT_EQ(lines[3].count, 600u);
    EXPECT_EQ(lines[3].status, "VI_SUCCESS_MAX_CNT");
    // The tracer has to remember a half-read header between reads: "#4", "10" and "00" are shown
    // as text, and the block is counted from the byte after them. A long piece shows its first and
    // last eight bytes.
    EXPECT_EQ(lines[3].bytes, R"("00" <block bytes 0-597 of 1000: 00 01 02 03 04 05 06 07 ... 4e 4f 50 51 52 53 54 55>)");
    EXPECT_EQ(lines[4].direction, "read");
    EXPECT_EQ(lines[4].count, 404u);
    EXPECT_EQ(lines[4].status, "VI_ERROR_TMO");
    EXPECT_EQ(lines[4].bytes, R"(<block bytes 598-999 of 1000: 56 57 58 59 5a 5b 5c 5d ... e0 e1 e2 e3 e4 e5 e6 e7> "\r\n")");
}

TEST(IoTrace, LongTextIsCutAndWhatADroppedAnswerHeldIsShown) {
    TempFolder folder;
    const TraceVariable variable(folder / "io.log");
    Line s;
    // 3007 bytes in all. The read of 2000 leaves 1000 letters, two unprintable bytes and the five
    // of "LATE\r", which are the 1007 counted as dropped below.
    s.line->input = std::string(3000, 'g') + "\x7f\xff" "LATE\r";
    EXPECT_EQ(s.read(2000), VI_SUCCESS_MAX_CNT);
    s.write("*IDN?\r");  // what is left of the answer is dropped first

    // The rest is dropped as it is read, in one large piece.
    const std::vector<TraceLine> lines = read_trace_log(folder / "io.log");
    ASSERT_EQ(lines.size(), 3u);
    // Text is cut after 1024 bytes, and 2000 - 1024 leaves the 976 named after it. The 1007
    // dropped bytes stay under that limit and appear whole.
    EXPECT_EQ(lines[0].bytes, "\"" + std::string(1024, 'g') + "\" <976 more bytes>");
    EXPECT_EQ(lines[1].direction, "dropped");
    EXPECT_EQ(lines[1].count, 1007u);
    // The last 16 characters of the escaped form: g, two four-character hex escapes, LATE, the two
    // characters of \r and the closing quote.
    EXPECT_EQ(lines[1].bytes.substr(lines[1].bytes.size() - 16), R"(g\x7f\xffLATE\r")");
    EXPECT_EQ(trace_text(lines[1].bytes), std::string(1000, 'g') + "\x7f\xffLATE\r");
    EXPECT_EQ(lines[2].direction, "write");
    EXPECT_EQ(trace_text(lines[2].bytes), "*IDN?\r");
}

TEST(IoTrace, TheVariableChoosesTheTargetAtEachOpen) {
    TempFolder folder;
    {
        Line untraced;  // opened before the variable is set: not traced
        const TraceVariable variable(folder / "io.log");
        Line traced;
        untraced.write("A\r");
        traced.write("B\r");
        const std::vector<TraceLine> lines = read_trace_log(folder / "io.log");
        // The session opened first wrote as well, yet one line is found: the target is settled at
        // the open, not at the write.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(trace_text(lines[0].bytes), "B\r");
    }
    {
        const TraceVariable variable("-");
        ::testing::internal::CaptureStderr();
        Line s;
        s.write("C\r");
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Just the end of the line is compared; what stands before the bracket is left open. The 2
        // counts the bytes of "C\r".
        EXPECT_NE(err.find("] write 2 VI_SUCCESS \"C\\r\"\n"), std::string::npos) << err;
    }
    {
        // A trace that cannot be opened is said once; the session works untraced.
        const TraceVariable variable(folder / "missing/io.log");
        ::testing::internal::CaptureStderr();
        // Two sessions are opened so that a message given once per open would show up twice in the
        // exact comparison below.
        Line first, second;
        first.write("D\r");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "vqd4k18: cannot open the I/O trace " + (folder / "missing/io.log") +
                           ": No such file or directory\n");
    }
}

TEST(IoTrace, FourThreadsTracingAtOnceGiveWholeLines) {
    TempFolder folder;
    const TraceVariable variable(folder / "io.log");
    constexpr int kThreads = 4, kQueries = 300;
    const std::string answer = "ANSWER " + std::string(300, 'a') + "\r";
    std::vector<std::thread> threads;
    // Sized before the threads start, so that no thread makes the vector grow; each writes its own
    // element and needs no lock.
    std::vector<ViSession> handles(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            Line s;
            handles[t] = s.vi;
            // The answers are queued before the first query, since a read with timeout 0 would not
            // wait for them.
            for (int i = 0; i < kQueries; ++i) s.line->input += answer;
            for (int i = 0; i < kQueries; ++i) {
                s.write("QUERY " + std::to_string(t) + "," + std::to_string(i) + "?\r");
                // An answer has 7 + 300 + 1 = 308 bytes, fewer than the 512 asked for, so
                // VI_SUCCESS means that the read ended at the carriage return.
                EXPECT_EQ(s.read(512), VI_SUCCESS);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    const std::vector<TraceLine> lines = read_trace_log(folder / "io.log");
    // Four threads with 300 writes and 300 reads give 2400 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kQueries));
    // Each session's lines in its own order, query and answer in turn.
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        bool answer_due = false;
        for (const TraceLine &line : lines) {
            // Lines of different sessions may interleave in the file; order is promised within one
            // handle.
            if (line.handle != static_cast<unsigned long>(handles[t])) continue;
            if (answer_due) {
                EXPECT_EQ(line.direction, "read");
                EXPECT_EQ(trace_text(line.bytes), answer);
            } else {
                EXPECT_EQ(line.direction, "write");
                EXPECT_EQ(trace_text(line.bytes), "QUERY " + std::to_string(t) + "," + std::to_string(next++) + "?\r");
            }
            answer_due = !answer_due;
        }
        EXPECT_EQ(next, kQueries);
    }
}

}  // namespace
