// A session of the vqd4k18 program captured (--capture) and served again by vqd4k18-sim --replay,
// each in its own process as a user runs them.
#include "platform/capture_file.h"
#include "support/cli_runner.h"
#include "support/scope_fixture.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vqd4k18::test {
namespace {

class ReplayProgram : public ::testing::Test {
protected:
    // Puts the resource in front of the arguments and gives the variable no value, so the program
    // always goes to port 7. A test must therefore assign that port before it calls this.
    CliRun run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--resource", "ASRL7::INSTR"});
        CliOptions options;
        options.environment["VQD4K18_RESOURCE"] = std::nullopt;
        options.folder = folder.path();
        return run_cli(arguments, options);
    }

    TemporaryFolder folder;
    PortMap ports;
};

TEST_F(ReplayProgram, WhatTheProgramPrintedLiveItPrintsAgainstTheReplay) {
    const std::string capture = folder.file("measure.cap");
    // Used for both runs. Only the live one has --capture in front, so equal output also shows
    // that capturing does not change what is printed.
    const std::vector<std::string> session = {"measure", "freq", "ptp", "--json"};
    CliRun live;
    {
        // Lives only in this block. The simulator is gone before the replay starts, so the second
        // run cannot get its answers from it.
        auto simulator = start_simulator();
        ports.assign(7, simulator->device_path());
        std::vector<std::string> captured = {"--capture", capture};
        captured.insert(captured.end(), session.begin(), session.end());
        live = run(captured);
        ASSERT_EQ(live.exit_code, 0) << live.err;
    }
    {
        SimProcess replay({"--replay", capture, "--pace", "fast"});
        // An empty path means that the replay did not start; stopping here gives a clearer failure
        // than a program that finds no port.
        ASSERT_FALSE(replay.device_path().empty());
        ports.assign(7, replay.device_path());
        const CliRun replayed = run(session);
        EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
        EXPECT_EQ(replayed.out, live.out);
        EXPECT_EQ(replay.stop(), 0);  // served whole
    }
    {
        // A program that now asks for something else fails, and so does the replay, saying why.
        SimProcess replay({"--replay", capture, "--pace", "fast"});
        ports.assign(7, replay.device_path());
        // The capture has freq and then ptp. The first measurement still matches and the second,
        // rms, departs, so both processes end with 1.
        const CliRun changed = run({"measure", "freq", "rms", "--json"});
        EXPECT_EQ(changed.exit_code, 1) << changed.out;
        EXPECT_EQ(replay.stop(), 1);
    }
}

TEST_F(ReplayProgram, AProgramKilledWhileCapturingLeavesACaptureThatReadsBack) {
    const std::string capture = folder.file("killed.cap");
    const pid_t child = ::fork();
    // If execl fails, the child leaves through _exit with 127 and runs none of the test program's
    // exit handlers. That is a normal exit, which the WIFSIGNALED check then reports.
    if (child == 0) {
        // The program's own simulator, so that nothing but the capture is shared with this test.
        ::unsetenv("VQD4K18_RESOURCE");
        // A thousand frames are meant to keep the program busy well past the size waited for
        // below, so that the kill lands in the middle of a capture.
        execl(cli_path(), cli_path(), "--capture", capture.c_str(), "acquire", "--frames", "1000",
              static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    struct stat info {};
    // A program that never writes enough would otherwise keep the loop going for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The file may not exist yet, so a failing stat counts as not ready. Two million bytes leave
    // room for several trace blocks.
    while ((::stat(capture.c_str(), &info) != 0 || info.st_size < 2'000'000) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Had the program finished by itself, the file would be complete and the test would prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended before it was killed";

    std::vector<platform::CapturedExchange> exchanges;
    std::string error;
    // The kill can cut the last entry short, and the reader has to accept such a file.
    ASSERT_TRUE(platform::read_capture_file(capture, exchanges, error)) << error;
    std::size_t blocks = 0;
    // rfind with position 0 tests only the beginning. "#6" opens a definite-length block whose
    // byte count has six digits, so this counts trace blocks and passes over short answers.
    for (const auto &exchange : exchanges) blocks += exchange.bytes.rfind("#6", 0) == 0;
    EXPECT_GE(blocks, 5u);
}

}  // namespace
}  // namespace vqd4k18::test
