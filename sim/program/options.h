// The command line of vqd4k18-sim: one table of options (options.cpp), each storing its value in
// ProgramSettings. A new option is a row of that table and, where it needs one, a field here.
#pragma once

#include "sim/instrument.h"
#include "sim/replay.h"
#include "sim/simulator.h"
#include "sim/state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vqd4k18::sim::program {

struct ProgramSettings {
    std::string identity;  // empty: the simulator's own
    std::optional<int> self_test_result;
    bool verbose = false;
    std::string record_path;  // every byte received is appended to it
    std::string state_folder;  // the file store is kept there across runs
    bool vxi11 = false;                    // serve VXI-11 as well
    std::string listen_address = "127.0.0.1";
    std::optional<std::uint16_t> tcp_port;  // raw TCP served on it as well (0: a free one)
    std::string capture_path;  // every client's exchanges recorded there, as the driver's capture
    std::string replay_path;  // serve this capture instead of the simulated instrument
    ReplayPace replay_pace = ReplayPace::recorded;
    ReplayMatch replay_match = ReplayMatch::exact;
    bool replay_loop = false;
    Fault fault;
    std::array<Signal, kInputCount> inputs = State{}.inputs;
    double noise_v = State{}.noise_v;
    std::uint64_t noise_seed = State{}.noise_seed;
};

enum class ParseOutcome { serve, help, error };

// Reads argv into *settings. On error, *message says which option and why.
ParseOutcome parse_command_line(int argc, const char *const *argv, ProgramSettings *settings, std::string *message);

// The --help text, the options' lines made from the table.
std::string usage_text();

}  // namespace vqd4k18::sim::program
