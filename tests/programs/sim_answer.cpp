// The simulator's own answer, for comparing what a client read against it: a fresh instrument
// takes each argument as one message (as VXI-11 carries it, ended by END) and the answer to
// the last one goes to standard output, byte for byte.
#include "sim/simulator.h"

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    vqd4k18::sim::Simulator::Options options;
    options.record = false;
    vqd4k18::sim::Simulator simulator(std::move(options));
    // Answers of earlier messages are taken, as the client took them.
    std::string answer;
    for (int i = 1; i < argc; ++i) answer = simulator.exchange({}, argv[i], std::chrono::steady_clock::now()).bytes;
    if (answer.empty()) return 1;
    return std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size() ? 0 : 1;
}
