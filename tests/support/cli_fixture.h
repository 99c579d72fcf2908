// The vqd4k18 program against a simulated instrument of this test process on serial port 7.
#pragma once

#include "support/cli_runner.h"
#include "support/scope_fixture.h"

#include "vqd4k18.h"

#include <gtest/gtest.h>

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
