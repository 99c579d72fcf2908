// The vqd4k18 program against a simulated instrument of this test process on serial port 7.
#pragma once

#include "support/cli_runner.h"
#include "support/scope_fixture.h"

#include "vqd4k18.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::test {

class CliTest : public ::testing::Test {
protected:
    static constexpr unsigned kPort = 7;
    static constexpr const char *kResource = "ASRL7::INSTR";

    void SetUp() override {
        sim = start_simulator();
        ports.assign(kPort, sim->device_path());
    }
    void TearDown() override { sim->stop(); }

    // The simulator replaced by one with these options, on the same port.
    void restart_simulator(const sim::Simulator::Options &options) {
        sim->stop();
        sim = start_simulator(options);
        ports.assign(kPort, sim->device_path());
    }

    // The program with --resource naming the simulator, run in the test's folder.
    CliRun run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--resource", kResource});
        return run_cli(arguments, options());
    }
    // The program with no instrument named: it serves its own simulator.
    CliRun run_builtin(const std::vector<std::string> &arguments) { return run_cli(arguments, options()); }

    CliOptions options() const {
        CliOptions o;
        o.environment["VQD4K18_RESOURCE"] = std::nullopt;
        o.folder = folder.path();
        return o;
    }

    // Whether what the simulator received ends with these bytes, waiting for bytes still on their
    // way: the program may exit right after its last write.
    bool received_ends_with(const std::string &end, int timeout_ms = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const std::string got = sim->received();
            if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !sim->wait_for_bytes(got.size() + 1, static_cast<int>(left.count()))) return false;
        }
    }

    // The driver's own text for a status, as the program must print it.
    static std::string message_of(ViStatus status) {
        ViChar text[VQD4K18_ERROR_MESSAGE_SIZE] = "";
        vqd4k18_errorMessage(VI_NULL, status, text);
        return text;
    }

    PortMap ports;
    std::unique_ptr<sim::Simulator> sim;
    TemporaryFolder folder;
};

}  // namespace vqd4k18::test
