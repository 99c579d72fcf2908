// The gateway's instrument against the simulator's pseudo-terminal, through the real VISA layer:
// answers whole and for their asker only, blocks by their header with the bytes that close them,
// the line lost and found again, and users inside the process held off by a network client's lock.
#include "gateway/shared_instrument.h"
#include "sim/simulator.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using vqd4k18::gateway::SharedInstrument;
using vqd4k18::server::Client;
using vqd4k18::server::Clock;
using vqd4k18::server::Response;
using vqd4k18::sim::Simulator;
using vqd4k18::test::TemporaryFolder;
using namespace std::chrono_literals;

Simulator::Options quiet_simulator() {
    Simulator::Options options;
    options.record = false;
    return options;
}

// The line is a link that names the simulator's terminal, so that a second simulator can take
// the place of the first on the same resource name.
class GatewayLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        point_line_at(sim);
        SharedInstrument::Options options;
        options.line.resource = "ASRL" + line + "::INSTR";
        options.trace_path = folder.file("trace.log");
        instrument = std::make_unique<SharedInstrument>(options);
    }

    void point_line_at(const Simulator &target) {
        std::filesystem::remove(line);
        std::filesystem::create_symlink(target.device_path(), line);
    }

    Response ask(const std::string &message, std::chrono::milliseconds within = 2000ms) {
        return instrument->exchange(alice, message, Clock::now() + within);
    }

    TemporaryFolder folder;
    std::string line = folder.file("line");
    Simulator sim{quiet_simulator()};
    std::unique_ptr<SharedInstrument> instrument;
    const Client alice{1, "127.0.0.1:40001"};
    const Client bob{2, "127.0.0.1:40002"};
};

TEST_F(GatewayLine, AnswersQueriesAndPassesCommandsWhateverTheClientsTerminator) {
    EXPECT_EQ(ask("*IDN?\n").bytes.find("VQD4k18"), 0u);
    // A message-based client ends by END alone; a socket client by its line feed.
    EXPECT_EQ(ask("*ESE 36").bytes, "");
    EXPECT_EQ(ask("*ESE?").bytes, "36\r");
    EXPECT_EQ(ask("*ESE 4;*ESE?\r\n").bytes, "4\r");
    const std::string trace = vqd4k18::test::read_whole_file(folder.file("trace.log"));
    EXPECT_NE(trace.find("[1 127.0.0.1:40001] write 5 VI_SUCCESS \"*ESE?\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("[1 127.0.0.1:40001] read 3 VI_SUCCESS \"36\\r\""), std::string::npos) << trace;
}

TEST_F(GatewayLine, ReadsABlockByItsHeaderWithTheBytesThatCloseIt) {
    ask("FORM INT;FORM:DINT 1");
    const Response trace = ask("TRAC? INT1\n", 5000ms);
    ASSERT_EQ(trace.status, Response::Status::ok);
    ASSERT_GT(trace.bytes.size(), 8u);
    ASSERT_EQ(trace.bytes[0], '#');
    const std::size_t digits = static_cast<std::size_t>(trace.bytes[1] - '0');
    const std::size_t length = std::stoul(trace.bytes.substr(2, digits));
    // The data (0x0D bytes among them) and the five bytes that close a trace.
    EXPECT_EQ(trace.bytes.size(), 2 + digits + length + 5);
    EXPECT_EQ(trace.bytes.substr(trace.bytes.size() - 5), "\r\n\r\n\r");
    // Nothing of it is left for the next asker.
    EXPECT_EQ(instrument->exchange(bob, "*ESE?", Clock::now() + 2s).bytes, "0\r");
}

TEST_F(GatewayLine, ErrorsWhileTheInstrumentIsGoneAndServesAgainWhenItIsBack) {
    ASSERT_EQ(ask("*IDN?").status, Response::Status::ok);
    sim.stop();
    const Clock::time_point start = Clock::now();
    EXPECT_NE(ask("*IDN?", 500ms).status, Response::Status::ok);
    EXPECT_NE(ask("*IDN?", 500ms).status, Response::Status::ok);
    EXPECT_LT(Clock::now() - start, 1100ms);

    Simulator again{quiet_simulator()};
    ASSERT_TRUE(again.start());
    point_line_at(again);
    const Response back = ask("*IDN?");
    ASSERT_EQ(back.status, Response::Status::ok);
    EXPECT_EQ(back.bytes.find("VQD4k18"), 0u);
}

TEST_F(GatewayLine, UsersInTheProcessWaitForAnotherClientsLock) {
    std::optional<Client> holder = bob;
    instrument->set_lock_holder_source([&] { return holder; });
    const auto query_identity = [](ViSession vi) {
        ViUInt32 count = 0;
        unsigned char answer[256];
        ViStatus status = viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>("*IDN?\r")), 6, &count);
        if (status >= VI_SUCCESS) status = viRead(vi, answer, sizeof answer, &count);
        return status;
    };
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(instrument->with_instrument(alice, Clock::now() + 100ms, query_identity),
              SharedInstrument::Hold::locked);
    EXPECT_GE(Clock::now() - start, 90ms);
    ASSERT_EQ(instrument->lock_holder()->id, bob.id);
    // The holder itself, and anyone once the lock is gone, runs at once.
    ViStatus status = VI_ERROR_IO;
    EXPECT_EQ(instrument->with_instrument(bob, Clock::now() + 1s, query_identity, &status),
              SharedInstrument::Hold::done);
    EXPECT_GE(status, VI_SUCCESS);
    holder.reset();
    EXPECT_EQ(instrument->with_instrument(alice, Clock::now() + 1s, query_identity, &status),
              SharedInstrument::Hold::done);
    EXPECT_GE(status, VI_SUCCESS);
    // The session it used reads nothing stale: the next exchange gets its own answer.
    EXPECT_EQ(ask("*ESE?").bytes, "0\r");
}

}  // namespace
