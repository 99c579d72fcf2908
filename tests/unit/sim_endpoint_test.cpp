// The simulator as the instrument behind a network server: each client's message on a parser of
// its own, its answer returned to that client, the faults as over the line.
#include "sim/simulator.h"
#include "support/pty_client.h"

#include <gtest/gtest.h>

namespace vqd4k18::sim {
namespace {

using server::Response;

// Calls the simulator directly as a network server would, passing one client's message and
// examining the returned response. Mostly no pseudo-terminal is started, so bytes, due time and
// hang-up point are read from the response itself. One test also opens the line, to show that both
// ways in keep separate parsers over the same simulator.
const server::Client kClient{1, "127.0.0.1:1"};

// Gives exchange a time point one second ahead, so a test does not have to build one.
Response run(Simulator &sim, std::string_view message) {
    return sim.exchange(kClient, message, server::Clock::now() + std::chrono::seconds(1));
}

TEST(SimEndpoint, EachMessageIsWholeAndAnsweredToItsClient) {
    Simulator sim;
    const std::string identity = run(sim, "*IDN?").bytes;
    ASSERT_EQ(identity.rfind("VQD4k18 Simulator,", 0), 0u) << identity;
    // Unfinished input of one message never joins the next: each is ended where it stops.
    EXPECT_EQ(run(sim, "*IDN?;").bytes, identity);
    EXPECT_EQ(run(sim, "*CLS").bytes, "");
    EXPECT_EQ(run(sim, "*TST?;*STB?").bytes, "0;16\r") << "an answer of the same message is waiting";
    EXPECT_EQ(run(sim, "*OPC?\n*OPC?\n").bytes, "1\r1\r") << "two messages in one: both answers, in turn";
}

TEST(SimEndpoint, TheAnswersOfOneMessageAreBounded) {
    Simulator sim;
    std::string queries;
    // Semicolons keep all hundred queries in one message, so their answers add up in a single
    // response.
    for (int i = 0; i < 100; ++i) queries += "TRAC? INT1;";
    const std::size_t size = run(sim, queries).bytes.size();
    EXPECT_GT(size, 8u << 20);
    EXPECT_LE(size, 16u << 20);
    // Passing the bound queues -430, and the next message is still answered normally.
    EXPECT_EQ(run(sim, "SYST:ERR?").bytes, "-430,\"Query DEADLOCKED\"\r");
}

TEST(SimEndpoint, StatusByteAndEventsFollowTheClient) {
    Simulator sim;
    // The flag says whether an answer waits for this client, and it alone decides bit 0x10 here.
    EXPECT_EQ(sim.status_byte(kClient, false) & 0x10, 0);
    EXPECT_EQ(sim.status_byte(kClient, true) & 0x10, 0x10);
    sim.report(kClient, server::ClientEvent::query_interrupted);
    EXPECT_EQ(run(sim, "SYST:ERR?").bytes, "-410,\"Query INTERRUPTED\"\r");
}

TEST(SimEndpoint, FaultsActOnTheAnswer) {
    Simulator sim;
    Fault fault;
    fault.delay_ms = 200;
    fault.hang_up_next_after = 1;
    sim.set_fault(fault);
    const auto before = server::Clock::now();
    const Response late = run(sim, "*OPC?");
    EXPECT_EQ(late.bytes, "1\r");
    // The delay shows in the due time of the response, so the test need not measure how long the
    // call took.
    EXPECT_GE(late.due - before, std::chrono::milliseconds(200));
    // The bytes stay complete; the response only carries the count after which the connection is
    // to end.
    EXPECT_EQ(late.hang_up_after, 1u);
    fault = {};
    // The message has five bytes, so the limit of four is reached inside it and no answer exists.
    fault.hang_up_after_receiving = 4;
    sim.set_fault(fault);
    EXPECT_EQ(run(sim, "*IDN?").status, Response::Status::gone);
}

TEST(SimEndpoint, TheLineKeepsItsOwnUnfinishedMessage) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    test::PtyClient line(sim.device_path());
    ASSERT_TRUE(line.send("*OPC?;"));
    // All six bytes must have reached the line's parser before the other client speaks, or the
    // test would not show an unfinished message surviving.
    ASSERT_TRUE(sim.wait_for_bytes(6, 2000));
    EXPECT_EQ(run(sim, "*TST?").bytes, "0\r");
    EXPECT_EQ(line.query("*TST?"), "1;0\r") << "the line's message went on where it stopped";
}

}  // namespace
}  // namespace vqd4k18::sim
