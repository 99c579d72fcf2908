// One owner per serial line: a second open, from this process or another, is refused at once;
// the search passes over a held port; the line is free again once its owner closes it or dies.
#include "support/scope_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAtOnce = std::chrono::milliseconds(200);

// The test program tests/programs/hold_line.cpp in its own process, opening resource.
class OtherProgram {
public:
    explicit OtherProgram(const std::string &resource) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::string program = VQD4K18_HOLD_LINE, name = resource;
        char *argv[] = {program.data(), name.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
    }

    ~OtherProgram() {
        if (stdin_ >= 0) ::close(stdin_);  // a line it holds it gives up and ends
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // The status of its open, once it has opened.
    ViStatus status() {
        std::string line;
        char c;
        pollfd waiter{stdout_, POLLIN, 0};
        while (::poll(&waiter, 1, 5000) == 1 && ::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        return line.empty() ? VI_ERROR_SYSTEM_ERROR : static_cast<ViStatus>(std::stol(line));
    }

    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class LineOwner : public ::testing::Test {
protected:
    void SetUp() override {
        sim = start_simulator();
        ports.assign(kPort, sim->device_path());
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override { viClose(rm); }

    // Opens the line in this process; the time it took goes to *took.
    ViStatus open(const std::string &name, ViSession *vi, Clock::duration *took = nullptr) {
        const auto start = Clock::now();
        const ViStatus status = viOpen(rm, const_cast<ViRsrc>(name.c_str()), 0, 0, vi);
        if (took) *took = Clock::now() - start;
        return status;
    }

    std::string by_path() const { return "ASRL" + sim->device_path() + "::INSTR"; }

    static constexpr unsigned kPort = 6;
    const std::string by_port = "ASRL" + std::to_string(kPort) + "::INSTR";
    PortMap ports;
    std::unique_ptr<sim::Simulator> sim;
    ViSession rm = VI_NULL;
};

TEST_F(LineOwner, ASecondOpenInThisProcessIsRefusedAtOnceUntilTheFirstCloses) {
    ViSession first = VI_NULL, second = VI_NULL;
    ASSERT_EQ(open(by_path(), &first), VI_SUCCESS);
    // By the same path and by a port number that names the same device.
    for (const std::string &name : {by_path(), by_port}) {
        Clock::duration took{};
        EXPECT_EQ(open(name, &second, &took), VI_ERROR_RSRC_BUSY) << name;
        EXPECT_EQ(second, VI_NULL);
        EXPECT_LT(took, kAtOnce);
    }
    // The refused open left the owner's session as it was.
    ViUInt32 written = 0, got = 0;
    ASSERT_EQ(viWrite(first, reinterpret_cast<ViBuf>(const_cast<char *>("*IDN?\r")), 6, &written), VI_SUCCESS);
    viSetAttribute(first, VI_ATTR_TERMCHAR, '\r');
    unsigned char answer[128];
    ASSERT_EQ(viRead(first, answer, sizeof answer, &got), VI_SUCCESS);
    EXPECT_NE(std::string(reinterpret_cast<char *>(answer), got).find("VQD4k18"), std::string::npos);

    EXPECT_EQ(viClose(first), VI_SUCCESS);
    ASSERT_EQ(open(by_port, &second), VI_SUCCESS);
    EXPECT_EQ(viClose(second), VI_SUCCESS);
}

TEST_F(LineOwner, TheLineIsExclusiveForProgramsThatHonourOnlyThatWhileItIsHeld) {
    // Root opens an exclusive terminal all the same, so the flag itself is what can be seen here.
    const int probe = ::open(sim->device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    auto exclusive = [probe] {
        int flag = -1;
        EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &flag), 0);
        return flag;
    };
    EXPECT_EQ(exclusive(), 0);
    ViSession vi = VI_NULL;
    ASSERT_EQ(open(by_path(), &vi), VI_SUCCESS);
    EXPECT_EQ(exclusive(), 1);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(exclusive(), 0);
    ::close(probe);
}

TEST_F(LineOwner, AnotherProcessIsRefusedWhileThisOneHoldsTheLine) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(open(by_path(), &vi), VI_SUCCESS);
    {
        OtherProgram other(by_path());
        EXPECT_EQ(other.status(), VI_ERROR_RSRC_BUSY);
    }
    // The driver's own open, with its identity check, fails too: nothing was sent.
    ViSession instr = VI_NULL;
    sim->clear_received();
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>(by_port.c_str()), VI_TRUE, &instr), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(instr, VI_NULL);
    EXPECT_EQ(sim->received(), "");

    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    OtherProgram other(by_path());
    EXPECT_EQ(other.status(), VI_SUCCESS);
}

TEST_F(LineOwner, ALineHeldByAnotherProcessIsFreeOnceThatProcessIsKilled) {
    OtherProgram other(by_path());
    ASSERT_EQ(other.status(), VI_SUCCESS);
    ViSession vi = VI_NULL;
    Clock::duration took{};
    EXPECT_EQ(open(by_port, &vi, &took), VI_ERROR_RSRC_BUSY);
    EXPECT_LT(took, kAtOnce);
    other.kill();
    ASSERT_EQ(open(by_port, &vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(LineOwner, TheSearchPassesOverAHeldPortAndFindsTheInstrumentOnALaterOne) {
    // The instrument of SetUp on port 6 is another program's; a second one waits on port 9.
    OtherProgram other(by_path());
    ASSERT_EQ(other.status(), VI_SUCCESS);
    auto later = start_simulator();
    ports.assign(9, later->device_path());
    sim->clear_received();

    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("USB"), VI_TRUE, &vi), VI_SUCCESS);
    ViUInt16 port = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &port), VI_SUCCESS);
    EXPECT_EQ(port, 9);
    EXPECT_EQ(sim->received(), "");  // the held line was not touched
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
}

}  // namespace
