// The simulator's misbehaviours, as a driver on the slave side meets them.
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <unistd.h>

namespace vqd4k18::sim {
namespace {

using test::SimulatorTest;
using Clock = std::chrono::steady_clock;

// Sets one fault at a time on the simulator and checks what the client then sees on the line. Some
// faults last until they are cleared, others apply to the next answer only, and the hang-ups
// remove the device itself. Where no answer can arrive, tests wait on the simulator's own record
// of bytes, commands or idleness instead.
class SimFaults : public SimulatorTest {};

// The genuine answers to the queries of the garbage test all hold a digit, so an answer without
// one cannot be genuine.
bool has_digit(const std::string &text) { return text.find_first_of("0123456789") != std::string::npos; }

TEST_F(SimFaults, SilentReadsRecordsAndRunsCommandsButNeverAnswers) {
    Fault fault;
    fault.silent = true;
    sim.set_fault(fault);
    const std::string bytes = "*IDN?\rFORM:DINT 1\r*ESR?\r";
    ASSERT_TRUE(client->send(bytes));
    // No answer will come to wait for, so the test waits until the last command is recorded and
    // the simulator is idle before it checks for silence.
    ASSERT_TRUE(sim.wait_for_command("*ESR?", 2000));
    ASSERT_TRUE(sim.wait_idle(2000));
    EXPECT_EQ(client->read_for(30), "");
    EXPECT_EQ(sim.received(), bytes);
    EXPECT_EQ(sim.with_state([](State &s) { return s.settings.at("FORM:DINT"); }), "1");

    // The unanswered *ESR? still read and cleared the register.
    sim.clear_fault();
    // Without the silent query having run, this would be the power-on 128.
    EXPECT_EQ(client->query("*ESR?"), "0\r");
}

TEST_F(SimFaults, AnswersTheIdentityOfAnotherDevice) {
    Fault fault;
    fault.identity = "ACME,DSO-1,1,1.0";
    sim.set_fault(fault);
    const std::string answer = client->query("*IDN?");
    EXPECT_EQ(answer, "ACME,DSO-1,1,1.0\r");
    EXPECT_EQ(answer.find("VQD4k18"), std::string::npos);
    EXPECT_EQ(client->query("*TST?"), "0\r");

    sim.clear_fault();
    // The fault only covered the answer; the simulator's own identity was kept and returns once
    // the fault is cleared.
    EXPECT_EQ(client->query("*IDN?").find("VQD4k18"), 0u);
}

TEST_F(SimFaults, DelaysEveryAnswer) {
    Fault fault;
    fault.delay_ms = 150;
    sim.set_fault(fault);
    // Two rounds show that the delay is not used up by the first answer, unlike the faults for the
    // next answer only.
    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        ASSERT_TRUE(client->send("*TST?\r"));
        EXPECT_EQ(client->read_answer(2000), "0\r") << "round " << round;
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150)) << "round " << round;
    }
}

TEST_F(SimFaults, AnswersGarbageEndedByACarriageReturn) {
    Fault fault;
    fault.garbage = true;
    sim.set_fault(fault);
    for (const char *query : {"*ESR?", "*IDN?", "SYST:ERR?", "*TST?"}) {
        const std::string answer = client->query(query);
        // Must come before the next check: for an empty answer, find gives npos and size() - 1
        // wraps to the same value, so the comparison would pass.
        ASSERT_GT(answer.size(), 1u) << query;
        EXPECT_EQ(answer.find('\r'), answer.size() - 1) << query;
        EXPECT_FALSE(has_digit(answer)) << query << ": " << answer;
    }
}

TEST_F(SimFaults, CutsOnlyTheNextAnswerShort) {
    Fault fault;
    fault.cut_next_after = 7;
    sim.set_fault(fault);
    ASSERT_TRUE(client->send("*IDN?\r"));
    // The cut also removes the closing carriage return, so the bytes are read by count.
    EXPECT_EQ(client->read_bytes(7), "VQD4k18");
    ASSERT_TRUE(sim.wait_idle(2000));
    EXPECT_EQ(client->read_for(30), "");
    EXPECT_EQ(client->query("*TST?"), "0\r");
}

TEST_F(SimFaults, RewritesOnlyTheNextAnswer) {
    Fault fault;
    // The function gets the finished answer with its ending: "0\r" becomes "#90\r".
    fault.rewrite_next = [](std::string bytes) { return "#9" + bytes; };
    sim.set_fault(fault);
    EXPECT_EQ(client->query("*TST?"), "#90\r");
    EXPECT_EQ(client->query("*TST?"), "0\r");
}

TEST_F(SimFaults, HangsUpPartWayThroughTheNextAnswer) {
    Fault fault;
    fault.hang_up_next_after = 4;
    sim.set_fault(fault);
    ASSERT_TRUE(client->send("*IDN?\r"));
    // Asks for more than can arrive, so the read has to end through the hang-up or the timeout,
    // and four bytes are all there is.
    EXPECT_EQ(client->read_bytes(100, 2000), "VQD4");
    EXPECT_TRUE(client->hung_up());
    EXPECT_FALSE(client->send("*IDN?\r"));
    EXPECT_NE(::access(sim.device_path().c_str(), F_OK), 0);
}

TEST_F(SimFaults, HangsUpPartWayThroughWhatItReceives) {
    ASSERT_EQ(client->query("*TST?"), "0\r");  // counted from set_fault on
    Fault fault;
    fault.hang_up_after_receiving = 10;
    sim.set_fault(fault);
    // The limit of ten falls after "*CLS\r" and "FORM:", five bytes each. The unfinished command
    // is recorded as bytes but never as a command.
    ASSERT_TRUE(client->send("*CLS\rFORM:DINT 1\r*IDN?\r"));
    EXPECT_EQ(client->read_for(300), "");
    EXPECT_TRUE(client->hung_up());
    // The six bytes of the earlier *TST? are in the record, though they did not count towards the
    // limit.
    EXPECT_EQ(sim.received(), "*TST?\r*CLS\rFORM:");
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"*TST?", "*CLS"}));
    EXPECT_NE(::access(sim.device_path().c_str(), F_OK), 0);
}

TEST_F(SimFaults, HangUpMakesTheDeviceVanish) {
    ASSERT_EQ(client->query("*TST?"), "0\r");
    sim.hang_up();
    EXPECT_NE(::access(sim.device_path().c_str(), F_OK), 0);
    EXPECT_FALSE(test::PtyClient(sim.device_path()).ok());
    EXPECT_FALSE(client->send("*IDN?\r"));
    EXPECT_EQ(client->read_answer(500), "");
    EXPECT_TRUE(client->hung_up());
    // A simulator without a device must report idle instead of waiting out the time.
    EXPECT_TRUE(sim.wait_idle(100));
    sim.hang_up();  // nothing left to hang up
    sim.stop();
}

}  // namespace
}  // namespace vqd4k18::sim
