// One owner per serial line: a second open, from this process or another, is refused at once;
// the search passes over a held port; the line is free again once its owner closes it or dies.
#include "support/cli_runner.h"
#include "support/scope_fixture.h"
#include "vqd4k18_ext.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAtOnce = std::chrono::milliseconds(200);

constexpr const char *kSetpriv = "/usr/bin/setpriv";

// The test program tests/programs/hold_line.cpp in its own process, opening resource.
class OtherProgram {
public:
    // as_nobody: run as the unprivileged user nobody (see can_run_as_nobody).
    explicit OtherProgram(const std::string &resource, bool as_nobody = false) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::vector<std::string> words;
        if (as_nobody) words = {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        words.push_back(VQD4K18_HOLD_LINE);
        words.push_back(resource);
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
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

// Whether this process can run programs as nobody: as root, with setpriv, and with the build
// folder open to other users.
bool can_run_as_nobody() {
    if (::getuid() != 0 || ::access(kSetpriv, X_OK) != 0 || !::getpwnam("nobody") || !::getgrnam("nogroup"))
        return false;
    OtherProgram probe("ASRL/dev/vqd4k18-no-such-line::INSTR", true);
    return probe.status() == VI_ERROR_RSRC_NFOUND;
}

#define SKIP_UNLESS_NOBODY()                                                                                      \
    if (!can_run_as_nobody()) GTEST_SKIP() << "cannot run programs as the user nobody here (root and setpriv)"

// The program's error output when run as nobody with these arguments.
std::string cli_as_nobody(const std::string &arguments) {
    const std::string command = std::string(kSetpriv) + " --reuid=nobody --regid=nogroup --clear-groups " +
                                cli_path() + " " + arguments + " 2>&1 </dev/null";
    std::string output;
    if (std::FILE *pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
        ::pclose(pipe);
    }
    return output;
}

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

// Root opens any terminal; an unprivileged user is refused one left exclusive (TIOCEXCL), which
// the kernel clears only at the terminal's last close: never, while the simulator keeps its side.
TEST_F(LineOwner, AKilledHolderLeavesTheLineFreeForAnUnprivilegedUser) {
    SKIP_UNLESS_NOBODY();
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_EQ(::chown(sim->device_path().c_str(), nobody->pw_uid, ::getgrnam("nogroup")->gr_gid), 0);
    OtherProgram holder(by_path(), true);
    ASSERT_EQ(holder.status(), VI_SUCCESS);
    {
        OtherProgram second(by_path(), true);
        EXPECT_EQ(second.status(), VI_ERROR_RSRC_BUSY);
    }
    holder.kill();
    OtherProgram next(by_path(), true);
    EXPECT_EQ(next.status(), VI_SUCCESS);
}

// A device outside the user's groups is said to be that, not in use, by the program's open and
// by its search alike.
TEST_F(LineOwner, ADeviceThisUserMayNotOpenIsSaidToBeThat) {
    SKIP_UNLESS_NOBODY();
    ASSERT_EQ(::chmod(sim->device_path().c_str(), 0600), 0);
    OtherProgram other(by_path(), true);
    EXPECT_EQ(other.status(), VI_ERROR_NPERMISSION);

    const std::string opened = cli_as_nobody("--resource " + by_port + " idn");
    EXPECT_TRUE(contains(opened, "cannot open " + by_port + ": this user may not open " + sim->device_path() +
                                     " (permission denied)"))
        << opened;
    EXPECT_TRUE(contains(opened, "dialout")) << opened;
    EXPECT_FALSE(contains(opened, "in use")) << opened;

    const std::string searched = cli_as_nobody("--resource USB find");
    EXPECT_TRUE(contains(searched, "port 6 (" + sim->device_path() + ") may not be opened by this user")) << searched;
    EXPECT_TRUE(contains(searched, "dialout")) << searched;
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
    // What the search made of each port, for the program to tell.
    struct Expected {
        ViUInt16 port;
        ViInt32 outcome;
        std::string device;
    };
    for (const Expected &e : {Expected{2, VQD4K18EXT_PORT_MISSING, "/nonexistent/vqd4k18-no-such-port"},
                              Expected{6, VQD4K18EXT_PORT_IN_USE, sim->device_path()},
                              Expected{9, VQD4K18EXT_PORT_FOUND, later->device_path()},
                              Expected{10, VQD4K18EXT_PORT_NOT_SEARCHED, "/nonexistent/vqd4k18-no-such-port"}}) {
        ViInt32 outcome = -1;
        ViChar device[256];
        EXPECT_EQ(vqd4k18ext_searchedPort(e.port, &outcome, device, sizeof device), VI_SUCCESS) << e.port;
        EXPECT_EQ(outcome, e.outcome) << e.port;
        EXPECT_EQ(device, e.device) << e.port;
    }
    ViInt32 outcome = 0;
    ViChar device[256];
    EXPECT_EQ(vqd4k18ext_searchedPort(20, &outcome, device, sizeof device), VI_ERROR_PARAMETER1);
    EXPECT_EQ(vqd4k18ext_searchedPort(9, &outcome, device, 4), VI_ERROR_PARAMETER4);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
}

}  // namespace
