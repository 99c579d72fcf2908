// Runs the vqd4k18 program this build made, as a user would: its own process, its own
// environment, standard output and error captured.
#pragma once

#include "support/helpers.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::test {

struct CliRun {
    int exit_code = -1;  // -1 when it did not exit by itself in time
    std::string out;
    std::string err;
};

struct CliOptions {
    // Variables set (a value) or removed (nullopt) in the program's environment; the rest is
    // this process's, the serial port mapping of PortMap included.
    std::map<std::string, std::optional<std::string>> environment;
    std::string folder;  // working folder; this process's when empty
    int timeout_ms = 30000;
    // When set, the program gets `interrupts` SIGINTs (Ctrl-C), a few milliseconds apart, as
    // soon as this file exists.
    std::string interrupt_when_exists;
    int interrupts = 1;
};

CliRun run_cli(const std::vector<std::string> &arguments, const CliOptions &options = {});
// The same for another program (sim_path(), gateway_path()).
CliRun run_program(const char *path, const std::vector<std::string> &arguments, const CliOptions &options = {});

// The programs' paths, for a test that runs them otherwise.
const char *cli_path();
const char *sim_path();
const char *gateway_path();

std::vector<std::string> lines_of(const std::string &text);

}  // namespace vqd4k18::test
