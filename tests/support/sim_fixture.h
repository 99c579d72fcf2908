// A simulator serving on its pseudo-terminal and a raw client on the slave side.
#pragma once

#include "sim/simulator.h"
#include "support/pty_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vqd4k18::test {

class SimulatorTest : public ::testing::Test {
protected:
    explicit SimulatorTest(sim::Simulator::Options options = {}) : sim(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        client = std::make_unique<PtyClient>(sim.device_path());
        ASSERT_TRUE(client->ok()) << sim.device_path();
    }

    // The next entry of the error queue, as its code.
    int next_error_code() {
        const std::string answer = client->query(":SYST:ERR?");
        return std::stoi(answer);
    }

    sim::Simulator sim;
    std::unique_ptr<PtyClient> client;
};

}  // namespace vqd4k18::test
