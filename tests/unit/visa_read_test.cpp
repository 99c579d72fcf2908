// viRead and viWrite over a real pseudo-terminal: where a read ends, what it reports, what it
// keeps for the next read, and what a vanished peer does.
#include "platform/visa.h"
#include "support/memory_transport.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using vqd4k18::test::MemorySession;
using vqd4k18::test::PtyPair;

// Opens a serial session on one end of a pseudo-terminal while the test plays the instrument on
// the other end through pty. Most tests set the end mode and time-out, let bytes arrive, and
// compare the status and data of read. Timing is real here, so bytes are awaited before a read
// that must see them together, and elapsed times are checked against loose limits.
class VisaReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        std::string name = pty.resource_name();
        ASSERT_EQ(viOpen(rm, name.data(), 0, 0, &vi), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
    }
    // Closing the resource manager session also closes the sessions opened through it, so vi needs
    // no call of its own. This runs before the members are destroyed, while the terminal still
    // exists.
    void TearDown() override { viClose(rm); }

    struct Result {
        ViStatus status;
        std::string data;
    };

    Result read(ViUInt32 count) {
        std::string buffer(count, '\0');
        // A start value above any small count: if viRead left the count unset, the check below
        // would fail for requests under 57005 bytes.
        ViUInt32 got = 0xDEAD;
        const ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(buffer.data()), count, &got);
        // An ASSERT would not compile here, because it returns without a value. The resize below
        // therefore guards itself against a count that is too large.
        EXPECT_LE(got, count);
        buffer.resize(got <= count ? got : 0);
        return {status, buffer};
    }

    // Sends bytes and waits until the session's line holds all of them, so that one read of
    // the session can take them together.
    void arrive(const std::string &bytes) {
        // Bytes from an earlier call may still be unread, so the wait is for that number plus the
        // new ones.
        ViUInt32 before = 0;
        viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &before);
        pty.send(bytes);
        const auto end = steady_clock::now() + milliseconds(1000);
        ViUInt32 available = 0;
        while (steady_clock::now() < end) {
            viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &available);
            if (available >= before + bytes.size()) return;
            std::this_thread::sleep_for(milliseconds(1));
        }
        // Ends only this helper; the test that called it carries on with its next line.
        FAIL() << "the bytes did not arrive";
    }

    PtyPair pty;
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
};

TEST_F(VisaReadTest, EndsAtTheRequestedCount) {
    arrive("ABCDEFGH");
    EXPECT_EQ(read(5).status, VI_SUCCESS_MAX_CNT);
    const Result rest = read(3);
    EXPECT_EQ(rest.status, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(rest.data, "FGH");
}

TEST_F(VisaReadTest, TheTerminationCharacterIsTheEndIndicatorAndLaterBytesAreKept) {
    arrive("1.5\r2.5\rtail");
    const Result first = read(100);
    EXPECT_EQ(first.status, VI_SUCCESS);
    EXPECT_EQ(first.data, "1.5\r");
    ViUInt32 available = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &available), VI_SUCCESS);
    // "2.5\r" and "tail" are four bytes each. The attribute has to count bytes the session already
    // took from the terminal but has not yet handed out.
    EXPECT_EQ(available, 8u) << "bytes past the first end went missing";
    const Result second = read(100);
    EXPECT_EQ(second.status, VI_SUCCESS);
    EXPECT_EQ(second.data, "2.5\r");

    // The kept bytes come first even after the end mode changes.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    const Result tail = read(4);
    EXPECT_EQ(tail.status, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(tail.data, "tail");
}

// The carriage return is also the third of three bytes asked for, so both reasons to stop apply at
// once. The caller must learn that the message is complete, not that the buffer is full.
TEST_F(VisaReadTest, TheEndWinsOverTheCountOnTheSameByte) {
    arrive("OK\r");
    const Result result = read(3);
    EXPECT_EQ(result.status, VI_SUCCESS);
    EXPECT_EQ(result.data, "OK\r");
}

// The same character ends the read, but the status tells which setting did it:
// VI_SUCCESS_TERM_CHAR for VI_ATTR_TERMCHAR_EN, plain VI_SUCCESS for the serial end mode.
TEST_F(VisaReadTest, TerminationCharacterEnabledWithoutSerialEnd) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    arrive("ab\rcd");
    const Result result = read(10);
    EXPECT_EQ(result.status, VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(result.data, "ab\r");
}

// The carriage return is ordinary data here and must come back in the middle of the result.
TEST_F(VisaReadTest, WithoutAnEndModeOnlyTheCountOrTheTimeOutEndsARead) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    arrive("AB\rCD");
    const Result result = read(10);
    EXPECT_EQ(result.status, VI_ERROR_TMO);
    EXPECT_EQ(result.data, "AB\rCD") << "the count received goes with the time-out";
}

TEST_F(VisaReadTest, TheTimeOutCoversTheWholeCallAndReportsTheCount) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    // Bytes that keep trickling in do not stretch the time-out.
    std::thread trickle([this] {
        for (int i = 0; i < 10; ++i) {
            pty.send("x");
            std::this_thread::sleep_for(milliseconds(60));
        }
    });
    const auto start = steady_clock::now();
    const Result result = read(50);
    // Taken before the join, since the thread sleeps ten times 60 ms and outlives the read.
    const auto elapsed = steady_clock::now() - start;
    trickle.join();
    EXPECT_EQ(result.status, VI_ERROR_TMO);
    EXPECT_GE(result.data.size(), 1u);
    // Bytes go out at about 0, 60, 120 and 180 ms, so four are likely within 200 ms; the limit
    // leaves room for one more.
    EXPECT_LE(result.data.size(), 5u);
    EXPECT_GE(elapsed, milliseconds(190));
    // A time-out restarted by each byte would last past the last byte, 540 ms in.
    EXPECT_LT(elapsed, milliseconds(500));
}

TEST_F(VisaReadTest, ImmediateTimeOutDoesNotWait) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    const auto start = steady_clock::now();
    EXPECT_EQ(read(10).status, VI_ERROR_TMO);
    EXPECT_LT(steady_clock::now() - start, milliseconds(20));
    // An immediate read takes only what is there, so the whole message has to be waiting first.
    arrive("now\r");
    const Result result = read(10);
    EXPECT_EQ(result.status, VI_SUCCESS);
    EXPECT_EQ(result.data, "now\r");
}

TEST_F(VisaReadTest, ALargeBinaryReadArrivesIntact) {
    constexpr std::size_t kSize = 200 * 1000;
    std::string payload(kSize, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: payload[0] is 0 but
    // payload[256] is 1, as 1792 + 1 = 1793 and its low byte is 1. A lost or repeated block
    // therefore shows.
    for (std::size_t i = 0; i < kSize; ++i) payload[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // Both characters must occur, or the test would not show that the terminal leaves them
    // untranslated and that neither ends the read.
    ASSERT_NE(payload.find('\r'), std::string::npos);
    ASSERT_NE(payload.find('\n'), std::string::npos);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    // Sends from its own thread so that the read can drain the terminal while the payload is still
    // being written.
    std::thread writer([&] { pty.send(payload); });
    const auto start = steady_clock::now();
    const Result result = read(kSize);
    const auto elapsed = steady_clock::now() - start;
    writer.join();
    EXPECT_EQ(result.status, VI_SUCCESS_MAX_CNT);
    // Compared as a bool, so a failure does not print both 200000-byte strings.
    EXPECT_TRUE(result.data == payload) << "the payload came back changed";
    EXPECT_LT(elapsed, milliseconds(2000));
}

TEST_F(VisaReadTest, WriteSendsEveryByteAsGiven) {
    const std::string command = "\r*IDN?\r";
    ViUInt32 sent = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(command.data())),
                      static_cast<ViUInt32>(command.size()), &sent),
              VI_SUCCESS);
    EXPECT_EQ(sent, command.size());
    EXPECT_EQ(pty.receive(command.size()), command);

    // VI_ASRL_END_TERMCHAR on output appends the termination character.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    char text[] = "*RST";
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(text), 4, &sent), VI_SUCCESS);
    // The count covers the caller's bytes only: 4 are reported although 5 reach the peer.
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(pty.receive(5), "*RST\r");
}

TEST_F(VisaReadTest, AWriteThePeerDoesNotTakeTimesOut) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    std::string block(1 << 20, 'w');  // far more than the terminal queues hold
    const auto start = steady_clock::now();
    // Nobody reads the other end, so the write stalls once the queues are full. The count pointer
    // may be null.
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(block.data()), static_cast<ViUInt32>(block.size()), nullptr),
              VI_ERROR_TMO);
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(90));
    EXPECT_LT(elapsed, milliseconds(1000));
}

TEST_F(VisaReadTest, AHangUpFailsFastAndKeepsFailing) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    std::thread closer([this] {
        std::this_thread::sleep_for(milliseconds(50));
        pty.hang_up();
    });
    const auto start = steady_clock::now();
    // The read is already waiting when the peer goes away 50 ms in. It must return then and not
    // sit out the 2000 ms.
    const ViStatus during = read(10).status;
    closer.join();
    EXPECT_EQ(during, VI_ERROR_CONN_LOST);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000)) << "waited out the time-out";

    const auto again = steady_clock::now();
    // The loss is lasting: later reads and writes report it at once, and the session can still be
    // closed.
    EXPECT_EQ(read(10).status, VI_ERROR_CONN_LOST);
    char text[] = "*CLS\r";
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(text), 5, nullptr), VI_ERROR_CONN_LOST);
    EXPECT_LT(steady_clock::now() - again, milliseconds(100));
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// The rules above every transport: the transport's own END indicator (a LAN transport's), and
// bytes handed over one at a time.
TEST(VisaReadRules, TransportEndIndicatorAndKeptBytes) {
    MemorySession lan(VI_INTF_TCPIP);
    lan.line->input = "A\nB";
    lan.line->end_after_input = true;
    ASSERT_EQ(viSetAttribute(lan.vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    unsigned char buffer[16];
    ViUInt32 got = 0;
    // The read stops at the line feed, the default termination character, while B and the END that
    // comes with it may already have been taken from the transport. That END must be kept with B
    // for the next read.
    EXPECT_EQ(viRead(lan.vi, buffer, sizeof buffer, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), got), "A\n");
    EXPECT_EQ(viRead(lan.vi, buffer, sizeof buffer, &got), VI_SUCCESS) << "the END on the kept byte was lost";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), got), "B");

    // VI_ATTR_SUPPRESS_END_EN: END no longer ends the read.
    ASSERT_EQ(viSetAttribute(lan.vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(lan.vi, VI_ATTR_TMO_VALUE, 20), VI_SUCCESS);
    // end_after_input is still set, so END comes with the z. Since it no longer counts and "xyz"
    // holds no line feed, only the time-out is left to end the read.
    lan.line->input = "xyz";
    EXPECT_EQ(viRead(lan.vi, buffer, sizeof buffer, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, 3u);
}

TEST(VisaReadRules, OneByteAtATime) {
    MemorySession serial;
    // The transport gives one byte per call, so viRead must go on collecting until an end or the
    // count is reached; "12\r" takes three.
    serial.line->largest_read = 1;
    serial.line->input = "12\r34\r";
    ASSERT_EQ(viSetAttribute(serial.vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
    unsigned char buffer[16];
    ViUInt32 got = 0;
    EXPECT_EQ(viRead(serial.vi, buffer, sizeof buffer, &got), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), got), "12\r");
    // A count of 2 stops right before the carriage return, so the next read returns that single
    // byte as a complete message.
    EXPECT_EQ(viRead(serial.vi, buffer, 2, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), got), "34");
    EXPECT_EQ(viRead(serial.vi, buffer, sizeof buffer, &got), VI_SUCCESS);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(viRead(serial.vi, nullptr, 4, &got), VI_ERROR_USER_BUF);
}

}  // namespace
