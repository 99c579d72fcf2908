// A line that always recovers: whatever an earlier session left arriving on the line (the rest of
// a trace block, a late answer) is read away when the next session opens; a quiet line opens
// without a wait, and one that never falls quiet fails the open in bounded time.
#include "platform/serial_transport.h"
#include "support/pty_pair.h"
#include "support/scope_fixture.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using Clock = std::chrono::steady_clock;

TEST(LineRecovery, ASessionThatStoppedReadingATraceHalfwayDoesNotSpoilTheNext) {
    PortMap ports;
    auto sim = start_simulator();
    ports.assign(7, sim->device_path());
    const ViRsrc name = const_cast<ViRsrc>("ASRL7::INSTR");

    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(name, VI_TRUE, &vi), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>("TRAC? INT1\r")), 11, &count), VI_SUCCESS);
    viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    std::vector<unsigned char> part(20000);
    ASSERT_EQ(viRead(vi, part.data(), static_cast<ViUInt32>(part.size()), &count), VI_SUCCESS_MAX_CNT);
    ASSERT_EQ(part[0], '#');
    ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);  // some 180 kB of the block still to come

    ASSERT_EQ(vqd4k18_init(name, VI_TRUE, &vi), VI_SUCCESS);
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    EXPECT_EQ(vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &start, &interval), VI_SUCCESS);
    EXPECT_EQ(samples, VQD4K18_TRACE_SAMPLES);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
}

class Line : public ::testing::Test {
protected:
    ViStatus open(Clock::duration *took) {
        ViSession rm = VI_NULL;
        if (viOpenDefaultRM(&rm) < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
        const auto start = Clock::now();
        const ViStatus status = viOpen(rm, const_cast<ViRsrc>(pty.resource_name().c_str()), 0, 0, &vi_);
        *took = Clock::now() - start;
        rm_ = rm;
        return status;
    }
    void TearDown() override {
        viClose(rm_);
        platform::set_drain_limit_ms(-1);
    }

    // Until bytes sent to the master can be read on the line: a pseudo-terminal passes them on
    // a moment later.
    bool line_has_input() {
        pollfd waiter{pty.slave(), POLLIN, 0};
        return ::poll(&waiter, 1, 2000) == 1;
    }

    std::string read_answer() {
        viSetAttribute(vi_, VI_ATTR_TERMCHAR, '\r');
        viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 2000);
        unsigned char buffer[64];
        ViUInt32 got = 0;
        viRead(vi_, buffer, sizeof buffer, &got);
        return std::string(reinterpret_cast<char *>(buffer), got);
    }

    PtyPair pty;
    ViSession rm_ = VI_NULL, vi_ = VI_NULL;
};

TEST_F(Line, AQuietLineOpensWithoutAWaitAndALateAnswerIsReadAway) {
    Clock::duration took{};
    ASSERT_EQ(open(&took), VI_SUCCESS);
    EXPECT_LT(took, std::chrono::milliseconds(100));  // less than the quiet time a drain waits
    viClose(rm_);

    pty.send("LATE ANSWER\r");
    ASSERT_TRUE(line_has_input());
    ASSERT_EQ(open(&took), VI_SUCCESS);
    pty.send("FRESH\r");
    EXPECT_EQ(read_answer(), "FRESH\r");
}

TEST_F(Line, ALineThatNeverFallsQuietFailsTheOpenInBoundedTime) {
    platform::set_drain_limit_ms(300);
    ::fcntl(pty.master(), F_SETFL, O_NONBLOCK);
    std::atomic<bool> talking{true};
    std::thread talker([&] {
        const std::string chatter(256, 'x');
        while (talking) {
            pollfd waiter{pty.master(), POLLOUT, 0};
            if (::poll(&waiter, 1, 10) == 1 && ::write(pty.master(), chatter.data(), chatter.size()) < 0) {
            }
        }
    });
    EXPECT_TRUE(line_has_input());
    Clock::duration took{};
    EXPECT_EQ(open(&took), VI_ERROR_TMO);
    talking = false;
    talker.join();
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
