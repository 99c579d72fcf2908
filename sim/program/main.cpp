// vqd4k18-sim: one simulated instrument on a pseudo-terminal, for trying the driver and the
// command-line tool without an oscilloscope, and for testing clients against it.
#include "sim/program/options.h"
#include "sim/simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using namespace vqd4k18::sim;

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

// Unbuffered, so that another process sees each byte once it has arrived.
void append_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            std::fprintf(stderr, "vqd4k18-sim: --record: %s\n", std::strerror(errno));
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

int main(int argc, char **argv) {
    program::ProgramSettings settings;
    std::string message;
    switch (program::parse_command_line(argc, argv, &settings, &message)) {
    case program::ParseOutcome::help:
        std::fputs(program::usage_text().c_str(), stdout);
        return 0;
    case program::ParseOutcome::error:
        std::fprintf(stderr, "vqd4k18-sim: %s\n(vqd4k18-sim --help lists the options)\n", message.c_str());
        return 2;
    case program::ParseOutcome::serve:
        break;
    }

    int record_fd = -1;
    if (!settings.record_path.empty()) {
        record_fd = ::open(settings.record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (record_fd < 0) {
            std::fprintf(stderr, "vqd4k18-sim: cannot open %s: %s\n", settings.record_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // Blocked before the serving thread starts, so that only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Simulator::Options options;
    options.record = false;
    if (settings.verbose) {
        options.on_command = [](const std::string &line) {
            std::fprintf(stderr, "> %s\n", printable(line).c_str());
        };
    }
    if (record_fd >= 0) options.on_received = [record_fd](std::string_view bytes) { append_all(record_fd, bytes); };
    Simulator simulator(std::move(options));
    simulator.with_state([&](State &state) {
        if (!settings.identity.empty()) state.identity = settings.identity;
        if (settings.self_test_result) state.self_test_result = *settings.self_test_result;
        state.inputs = settings.inputs;
    });
    simulator.set_fault(settings.fault);
    if (!simulator.start()) {
        std::perror("vqd4k18-sim: cannot open a pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", simulator.device_path().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    simulator.stop();
    if (record_fd >= 0) ::close(record_fd);
    return 0;
}
