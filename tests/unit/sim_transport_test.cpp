// The simulator's pseudo-terminal: its life, sessions that come and go, large transfers and the
// bounds on what it keeps.
#include "support/pty_client.h"
#include "support/sim_test_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>

namespace vqd4k18::sim {
namespace {

using test::PtyClient;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string block_data(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return data;
}

TEST(SimTransport, StartsOnAPseudoTerminalAndCanStartAgainAfterStopping) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    EXPECT_EQ(sim.device_path().rfind("/dev/pts/", 0), 0u) << sim.device_path();
    EXPECT_FALSE(sim.start());
    sim.stop();
    sim.stop();

    ASSERT_TRUE(sim.start());
    PtyClient client(sim.device_path());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.query("*TST?"), "0\r");
}

TEST(SimTransport, ServesSessionAfterSessionWithoutSpinningBetweenThem) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    for (int session = 0; session < 3; ++session) {
        PtyClient client(sim.device_path());
        ASSERT_TRUE(client.ok()) << session;
        EXPECT_EQ(client.query("*TST?"), "0\r") << session;
    }
    // No driver holds the line now; a serving thread that spun would burn this time.
    const double before = cpu_seconds();
    EXPECT_FALSE(sim.wait_for_command("never sent", 100));
    EXPECT_LT(cpu_seconds() - before, 0.03);

    PtyClient client(sim.device_path());
    EXPECT_EQ(client.query("*TST?"), "0\r");
}

TEST(SimTransport, MovesLargeBlocksBothWaysAndKeepsReadingWhileAnswering) {
    Simulator sim(test::with_test_rows());
    ASSERT_TRUE(sim.start());
    PtyClient client(sim.device_path());
    ASSERT_TRUE(client.ok());

    const std::string data = block_data(300000);
    ASSERT_TRUE(client.send("TEST:BLOC \"BIG.TRC\",#6300000" + data + "\r"));
    ASSERT_EQ(client.query("*OPC?", 5000), "1\r");
    EXPECT_EQ(sim.with_state([](State &s) { return s.settings.at("TEST:BLOCK"); }), data);

    // The answer is far larger than the terminal holds; commands sent meanwhile still run.
    ASSERT_TRUE(client.send("TEST:BLOC?\rFORM:DINT 1\r"));
    EXPECT_TRUE(sim.wait_for_command("FORM:DINT 1", 2000));
    EXPECT_EQ(client.read_bytes(8 + data.size() + 5, 5000), "#6300000" + data + test::kBlockTrailer);
    EXPECT_EQ(client.read_for(30), "");
}

TEST(SimTransport, DropsAnswersNobodyReadsBeyondItsBound) {
    Simulator sim(test::with_test_rows());
    ASSERT_TRUE(sim.start());
    PtyClient client(sim.device_path());
    ASSERT_TRUE(client.ok());
    const std::string data = block_data(1000000);
    ASSERT_TRUE(client.send("TEST:BLOC \"A\",#71000000" + data + "\r"));
    std::string queries;
    for (int i = 0; i < 20; ++i) queries += "TEST:BLOC?\r";
    ASSERT_TRUE(client.send(queries));
    ASSERT_TRUE(sim.wait_for_bytes(data.size() + 22 + queries.size(), 5000));
    const auto errors = sim.with_state([](State &s) { return s.errors; });
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().code, -430);
}

TEST(SimTransport, WaitsEndAtTheirTimeOutWhenNothingComes) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    EXPECT_FALSE(sim.wait_for_bytes(1, 20));
    EXPECT_FALSE(sim.wait_for_command("*IDN", 20));
    EXPECT_TRUE(sim.wait_idle(20));
}

}  // namespace
}  // namespace vqd4k18::sim
