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
    vqd4k18::sim::Simulator::AnswerPart part;
    for (int i = 1; i < argc; ++i) {
        simulator.receive_message(argv[i], true);
        if (i + 1 == argc) break;
        // Answers of earlier messages are taken, as the client took them.
        while (simulator.take_answer(1 << 24, std::nullopt, std::chrono::steady_clock::now(), &part) ==
                   vqd4k18::sim::Simulator::Take::bytes &&
               !part.end) {
        }
    }
    std::string answer;
    do {
        if (simulator.take_answer(1 << 24, std::nullopt, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                                  &part) != vqd4k18::sim::Simulator::Take::bytes)
            return 1;
        answer += part.bytes;
    } while (!part.end);
    return std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size() ? 0 : 1;
}
