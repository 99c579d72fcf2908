// vqd4k18-sim: one simulated instrument on a pseudo-terminal, for trying the driver and the
// command-line tool without an oscilloscope.
#include "sim/simulator.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kUsage =
    "usage: vqd4k18-sim [--idn TEXT] [--verbose]\n"
    "\n"
    "Serves one simulated VQD4k18 oscilloscope on a pseudo-terminal. The first line printed on\n"
    "standard output is the device path (for example /dev/pts/3) to open as a serial port; the\n"
    "program then serves until it receives SIGINT (Ctrl-C) or SIGTERM.\n"
    "\n"
    "  --idn TEXT   answer *IDN? with TEXT (the driver looks for \"VQD4k18\" in it)\n"
    "  --verbose    print each command received on standard error\n"
    "  --help       print this text\n";

// One command as a readable line: control bytes escaped, long blocks shortened.
std::string printable(const std::string &line) {
    constexpr std::size_t kShown = 200;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (line.size() > kShown) out += "... (" + std::to_string(line.size()) + " bytes)";
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::string identity;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idn") == 0 && i + 1 < argc) {
            identity = argv[++i];
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // Blocked before the serving thread starts, so that only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vqd4k18::sim::Simulator::Options options;
    options.record = false;
    if (verbose) {
        options.on_command = [](const std::string &line) {
            std::fprintf(stderr, "> %s\n", printable(line).c_str());
        };
    }
    vqd4k18::sim::Simulator simulator(std::move(options));
    if (!identity.empty()) {
        simulator.with_state([&](vqd4k18::sim::State &state) { state.identity = identity; });
    }
    if (!simulator.start()) {
        std::perror("vqd4k18-sim: cannot open a pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", simulator.device_path().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    simulator.stop();
    return 0;
}
