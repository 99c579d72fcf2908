// vqd4k18-sim: one simulated instrument on a pseudo-terminal and, at the same time, on a raw
// socket and over VXI-11, for trying the driver and the command-line tool without an
// oscilloscope, and for testing clients against it.
#include "sim/program/options.h"
#include "sim/replay_service.h"
#include "sim/simulator.h"
#include "sim/store_folder.h"
#include "server/mdns_announcer.h"
#include "server/net.h"
#include "server/socket_server.h"
#include "server/vxi11_service.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using namespace vqd4k18::sim;

// One command as a readable line: control bytes escaped, long blocks shortened.
std::string printable(const std::string &line) {
    constexpr std::size_t kShown = 200;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < kShown; ++i) {
        // Made unsigned first, as a plain char may be signed: byte 0xFF would become -1 and print
        // as FFFFFFFF instead of \xFF.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    // The count is of the whole command: one of 300 bytes shows its first 200 and then "... (300
    // bytes)".
    if (line.size() > kShown) out += "... (" + std::to_string(line.size()) + " bytes)";
    return out;
}

// Unbuffered, so that another process sees each byte once it has arrived.
void append_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // Reports the failure and drops the rest of these bytes, but the program goes on serving.
        if (written <= 0) {
            std::fprintf(stderr, "vqd4k18-sim: --record: %s\n", std::strerror(errno));
            return;
        }
        // A write may take fewer bytes than asked, so the loop goes on with the remainder.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// VXI-11 as the project's programs serve it, on the address the options name.
std::unique_ptr<vqd4k18::server::Vxi11Server> serve_vxi11(vqd4k18::server::ServedInstrument &instrument,
                                                          const program::ProgramSettings &settings) {
    vqd4k18::server::Vxi11Server::Options options;
    options.listen_address = settings.listen_address;
    return vqd4k18::server::start_vxi11_service(instrument, options);
}

// The names to open, one a line: the line, the socket (tcp_port 0: none), VXI-11.
void print_resource_names(const program::ProgramSettings &settings, const std::string &device, unsigned tcp_port,
                          const vqd4k18::server::Vxi11Server *vxi11) {
    std::printf("%s\n", device.c_str());
    if (tcp_port)
        std::printf("TCPIP::%s::%u::SOCKET\n", vqd4k18::server::resource_host(settings.listen_address).c_str(), tcp_port);
    if (vxi11) std::fputs(vqd4k18::server::vxi11_service_description(*vxi11).c_str(), stdout);
    // Into a pipe or file stdout is buffered, and the program soon waits in sigwait, so without
    // the flush a parent process would not see the names.
    std::fflush(stdout);
}

// A capture served in place of the simulated instrument. The program ends at a departure from the
// capture, with status 1 and the report, or when stopped: status 0 only when it was served whole.
int serve_replay(const program::ProgramSettings &settings, const sigset_t &stop_signals) {
    ReplayScript script;
    std::string error;
    if (!ReplayScript::load(settings.replay_path, settings.replay_pace, script, error)) {
        std::fprintf(stderr, "vqd4k18-sim: --replay: %s\n", error.c_str());
        return 1;
    }
    ReplayService::Options options;
    options.match = settings.replay_match;
    options.loop = settings.replay_loop;
    // SIGUSR1 is blocked, so it stays pending until the sigwait below takes it, even if the
    // departure comes before that wait begins. The callback thus ends the program without stopping
    // the service from inside itself.
    options.on_departure = [](const std::string &report) {
        std::fprintf(stderr, "vqd4k18-sim: %s\n", report.c_str());
        ::kill(::getpid(), SIGUSR1);
    };
    ReplayService service(std::move(script), std::move(options));
    if (!service.start_terminal()) {
        std::perror("vqd4k18-sim: cannot open a pseudo-terminal");
        return 1;
    }
    // Declared after service and before the servers that use it, so that every return destroys the
    // servers first, then this, then service.
    vqd4k18::server::ServedInstrument served(service);
    std::unique_ptr<vqd4k18::server::SocketServer> socket;
    if (settings.tcp_port) {
        vqd4k18::server::SocketServer::Options socket_options;
        socket_options.listen_address = settings.listen_address;
        socket_options.port = *settings.tcp_port;
        socket = std::make_unique<vqd4k18::server::SocketServer>(served, socket_options);
        if (!socket->start()) {
            std::fprintf(stderr, "vqd4k18-sim: cannot serve TCP on %s port %u: %s\n", settings.listen_address.c_str(),
                         static_cast<unsigned>(*settings.tcp_port), std::strerror(errno));
            return 1;
        }
    }
    std::unique_ptr<vqd4k18::server::Vxi11Server> vxi11;
    // The assignment runs only when VXI-11 was asked for, so a null pointer here means that
    // serving failed, and further down that it was not wanted.
    if (settings.vxi11 && !(vxi11 = serve_vxi11(served, settings))) {
        std::fprintf(stderr, "vqd4k18-sim: cannot serve VXI-11 on %s\n", settings.listen_address.c_str());
        return 1;
    }
    // Prints the port the socket really has, which differs from the setting when that is 0.
    print_resource_names(settings, service.device_path(), socket ? socket->port() : 0, vxi11.get());
    int received = 0;
    // Which signal arrived does not matter; the exit status comes from the service's own state.
    sigwait(&stop_signals, &received);
    // The network servers stop before the service they hand commands to.
    if (vxi11) vxi11->stop();
    if (socket) socket->stop();
    service.stop();
    // on_departure has already printed the report, so no summary follows.
    if (service.departed()) return 1;
    std::fprintf(stderr, "vqd4k18-sim: %s\n", service.summary().c_str());
    return service.served_whole() ? 0 : 1;
}

}  // namespace

// Checks the options, the address, the record file and the store folder before it serves anything,
// then branches to a replay or builds the simulator. Returns 2 for a bad command line, 1 when
// something cannot be opened or served, and 0 for help or a normal stop; a replay gives its own
// status.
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
    std::string listen_address;
    if (!vqd4k18::server::numeric_listen_address(settings.listen_address, vqd4k18::server::kListenNameWaitMs,
                                                 &listen_address, &message)) {
        std::fprintf(stderr, "vqd4k18-sim: --listen: %s\n", message.c_str());
        return 1;
    }
    // From here on the number stands in for a host name, so the servers, the printed names and the
    // announcement all use one address.
    settings.listen_address = listen_address;

    int record_fd = -1;
    if (!settings.record_path.empty()) {
        // Opened before serving, so a bad path ends the program at once. Appending keeps what
        // earlier runs recorded.
        record_fd = ::open(settings.record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (record_fd < 0) {
            std::fprintf(stderr, "vqd4k18-sim: cannot open %s: %s\n", settings.record_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    int store_lock = -1;  // held until the program ends
    std::map<std::string, std::string> stored_files;
    if (!settings.state_folder.empty()) {
        std::string ignored;
        if (!load_store_folder(settings.state_folder, &store_lock, &stored_files, &ignored, &message)) {
            std::fprintf(stderr, "vqd4k18-sim: --state: %s\n", message.c_str());
            return 1;
        }
        // Only a warning: files left alone do not stop the start.
        if (!ignored.empty())
            std::fprintf(stderr, "vqd4k18-sim: --state: left alone, not an 8.3 name in capitals:\n%s", ignored.c_str());
    }

    // Blocked before the serving thread starts, so that only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);  // a replay that met a departure from its capture
    // New threads inherit this mask. A signal that comes during the start-up below stays pending
    // and ends the program at sigwait in the ordinary way.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (!settings.replay_path.empty()) return serve_replay(settings, stop_signals);

    std::unique_ptr<vqd4k18::server::ExchangeCapture> capture;
    if (!settings.capture_path.empty() && !(capture = vqd4k18::server::ExchangeCapture::open(settings.capture_path)))
        return 1;
    Simulator::Options options;
    options.record = false;
    // The simulator gets a bare pointer, so capture is declared before it and thereby destroyed
    // after it; null means no capture.
    options.capture = capture.get();
    if (settings.verbose) {
        options.on_command = [](const std::string &line) {
            std::fprintf(stderr, "> %s\n", printable(line).c_str());
        };
    }
    // The descriptor is copied into the callback, so it has to stay open while the simulator runs.
    if (record_fd >= 0) options.on_received = [record_fd](std::string_view bytes) { append_all(record_fd, bytes); };
    Simulator simulator(std::move(options));
    // Set before the simulator starts, so the first query already meets these values. An empty
    // identity or an absent self-test result keeps the State's own.
    simulator.with_state([&](State &state) {
        if (!settings.identity.empty()) state.identity = settings.identity;
        if (settings.self_test_result) state.self_test_result = *settings.self_test_result;
        state.inputs = settings.inputs;
        state.noise_v = settings.noise_v;
        state.noise_seed = settings.noise_seed;
        state.files = std::move(stored_files);
        state.store_folder = settings.state_folder;
    });
    simulator.set_fault(settings.fault);
    if (settings.tcp_port && !simulator.listen_tcp(settings.listen_address, *settings.tcp_port)) {
        std::fprintf(stderr, "vqd4k18-sim: cannot serve TCP on %s port %u: %s\n", settings.listen_address.c_str(),
                     static_cast<unsigned>(*settings.tcp_port), std::strerror(errno));
        return 1;
    }
    if (!simulator.start()) {
        std::perror("vqd4k18-sim: cannot open a pseudo-terminal");
        return 1;
    }
    std::unique_ptr<vqd4k18::server::Vxi11Server> vxi11;
    if (settings.vxi11) {
        vxi11 = serve_vxi11(simulator.served(), settings);
        if (!vxi11) {
            std::fprintf(stderr, "vqd4k18-sim: cannot serve VXI-11 on %s\n", settings.listen_address.c_str());
            return 1;
        }
    }
    print_resource_names(settings, simulator.device_path(), settings.tcp_port ? simulator.tcp_port() : 0, vxi11.get());
    std::vector<vqd4k18::server::MdnsAnnouncer::Service> services;
    // Announces the portmapper's port, because VXI-11 clients ask there for the core channel's
    // port.
    if (vxi11) services.push_back({"_vxi-11._tcp", vqd4k18::server::vxi11_portmapper_port(*vxi11)});
    if (settings.tcp_port) services.push_back({"_scpi-raw._tcp", simulator.tcp_port()});
    std::unique_ptr<vqd4k18::server::MdnsAnnouncer> announcer;
    // With the pseudo-terminal alone there is nothing to announce. The result is not tested, so a
    // failure here does not stop the serving.
    if (!services.empty())
        announcer = vqd4k18::server::announce_on_network(settings.listen_address, "vqd4k18-sim", std::move(services));

    int received = 0;
    sigwait(&stop_signals, &received);
    // VXI-11 stops first because it serves the simulator's instrument; the record file is closed
    // last, after the simulator that feeds it.
    if (vxi11) vxi11->stop();
    simulator.stop();
    if (record_fd >= 0) ::close(record_fd);
    return 0;
}
