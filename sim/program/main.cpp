// vqd4k18-sim: one simulated instrument on a pseudo-terminal and, at the same time, on a raw
// socket and over VXI-11, for trying the driver and the command-line tool without an
// oscilloscope, and for testing clients against it.
#include "sim/program/options.h"
#include "sim/replay_service.h"
#include "sim/simulator.h"
#include "sim/store_folder.h"
#include "server/socket_server.h"
#include "server/vxi11_server.h"

#include "platform/lan/tcp_connect.h"

#include "vxi11.h"

#include <arpa/inet.h>
#include <rpc/pmap_clnt.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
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

// The host a client names: the address listened on, or this computer's name when that is every
// address.
std::string resource_host(const std::string &address) {
    if (address == "0.0.0.0" || address == "::") {
        char name[HOST_NAME_MAX + 1] = {};
        return ::gethostname(name, sizeof name) == 0 && name[0] ? name : "127.0.0.1";
    }
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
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

constexpr unsigned short kPortmapperPort = 111;
constexpr int kProbeMs = 500;

bool accepts_connections(const std::string &address, unsigned short port) {
    vqd4k18::platform::HostAddress host;
    int fd = -1;
    if (vqd4k18::platform::resolve_host(address, true, &host) < VI_SUCCESS ||
        vqd4k18::platform::connect_tcp(host, port, kProbeMs, &fd) < VI_SUCCESS)
        return false;
    ::close(fd);
    return true;
}

// Another live server holds the machine portmapper's entry for the core channel.
bool core_channel_served_elsewhere(const std::string &address) {
    sockaddr_in portmapper{};
    portmapper.sin_family = AF_INET;
    portmapper.sin_port = htons(kPortmapperPort);
    if (::inet_pton(AF_INET, address == "0.0.0.0" ? "127.0.0.1" : address.c_str(), &portmapper.sin_addr) != 1)
        return false;
    const unsigned short port = pmap_getport(&portmapper, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
    return port != 0 && accepts_connections(address == "0.0.0.0" ? "127.0.0.1" : address, port);
}

// The next loopback address after 127.0.0.N, or empty past 127.0.0.254.
std::string next_loopback(const std::string &address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return {};
    const std::uint32_t host = ntohl(parsed.s_addr);
    if ((host >> 24) != 127 || (host & 0xFF) >= 254) return {};
    parsed.s_addr = htonl(host + 1);
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &parsed, text, sizeof text) ? text : std::string();
}

// Clients find the core channel through the machine's portmapper when one runs there and takes
// the registration; else through a portmapper of the simulator's own on port 111 of the address
// (or, on a loopback address where that port is taken by another simulator, of the next loopback
// address that has it free); else on a free port that only this project's tools are told of.
std::unique_ptr<vqd4k18::server::Vxi11Server> serve_vxi11(vqd4k18::server::ServedInstrument &instrument,
                                                          const program::ProgramSettings &settings) {
    using vqd4k18::server::Vxi11Server;
    Vxi11Server::Options options;
    options.listen_address = settings.listen_address;
    const bool machine = accepts_connections(settings.listen_address == "0.0.0.0" ? "127.0.0.1" : settings.listen_address,
                                             kPortmapperPort);
    if (machine && !core_channel_served_elsewhere(settings.listen_address)) {
        options.register_with_machine = true;
        auto server = std::make_unique<Vxi11Server>(instrument, options);
        if (server->start() && server->registered()) return server;
        options.register_with_machine = false;
    }
    for (std::string address = settings.listen_address; !address.empty(); address = next_loopback(address)) {
        options.listen_address = address;
        options.own_portmapper = kPortmapperPort;
        auto server = std::make_unique<Vxi11Server>(instrument, options);
        if (server->start()) return server;
        // Only another loopback address is worth a try, and only while the port is merely taken.
        if (errno != EADDRINUSE || next_loopback(address).empty()) break;
    }
    options.listen_address = settings.listen_address;
    options.own_portmapper = 0;
    auto server = std::make_unique<Vxi11Server>(instrument, options);
    return server->start() ? std::move(server) : nullptr;
}

void print_vxi11(const vqd4k18::server::Vxi11Server &server, const std::string &address) {
    std::printf("TCPIP::%s::INSTR\n", resource_host(address).c_str());
    if (server.registered())
        std::printf("registered with the machine's portmapper on port %u\n", kPortmapperPort);
    else if (server.portmapper_port() == kPortmapperPort)
        std::printf("portmapper of its own on %s port %u\n", address.c_str(), kPortmapperPort);
    else
        std::printf("portmapper of its own on port %u (port %u cannot be had): VQD4K18_PORTMAPPER_PORT=%u\n",
                    server.portmapper_port(), kPortmapperPort, server.portmapper_port());
    std::printf("core channel on port %u, abort channel on port %u\n", server.core_port(), server.abort_port());
}

// The names to open, one a line: the line, the socket (tcp_port 0: none), VXI-11.
void print_resource_names(const program::ProgramSettings &settings, const std::string &device, unsigned tcp_port,
                          const vqd4k18::server::Vxi11Server *vxi11) {
    std::printf("%s\n", device.c_str());
    if (tcp_port) std::printf("TCPIP::%s::%u::SOCKET\n", resource_host(settings.listen_address).c_str(), tcp_port);
    if (vxi11) print_vxi11(*vxi11, vxi11->listen_address());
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
    options.on_departure = [](const std::string &report) {
        std::fprintf(stderr, "vqd4k18-sim: %s\n", report.c_str());
        ::kill(::getpid(), SIGUSR1);
    };
    ReplayService service(std::move(script), std::move(options));
    if (!service.start_terminal()) {
        std::perror("vqd4k18-sim: cannot open a pseudo-terminal");
        return 1;
    }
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
    if (settings.vxi11 && !(vxi11 = serve_vxi11(served, settings))) {
        std::fprintf(stderr, "vqd4k18-sim: cannot serve VXI-11 on %s\n", settings.listen_address.c_str());
        return 1;
    }
    print_resource_names(settings, service.device_path(), socket ? socket->port() : 0, vxi11.get());
    int received = 0;
    sigwait(&stop_signals, &received);
    if (vxi11) vxi11->stop();
    if (socket) socket->stop();
    service.stop();
    if (service.departed()) return 1;
    std::fprintf(stderr, "vqd4k18-sim: %s\n", service.summary().c_str());
    return service.served_whole() ? 0 : 1;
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

    int store_lock = -1;  // held until the program ends
    std::map<std::string, std::string> stored_files;
    if (!settings.state_folder.empty()) {
        std::string ignored;
        if (!load_store_folder(settings.state_folder, &store_lock, &stored_files, &ignored, &message)) {
            std::fprintf(stderr, "vqd4k18-sim: --state: %s\n", message.c_str());
            return 1;
        }
        if (!ignored.empty())
            std::fprintf(stderr, "vqd4k18-sim: --state: left alone, not an 8.3 name in capitals:\n%s", ignored.c_str());
    }

    // Blocked before the serving thread starts, so that only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);  // a replay that met a departure from its capture
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (!settings.replay_path.empty()) return serve_replay(settings, stop_signals);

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

    int received = 0;
    sigwait(&stop_signals, &received);
    if (vxi11) vxi11->stop();
    simulator.stop();
    if (record_fd >= 0) ::close(record_fd);
    return 0;
}
