/*
 * Starts a VXI-11 server by trying several ways for clients to find it, and words the result for
 * the user. start_vxi11_service probes the machine's portmapper first, then walks the loopback
 * addresses with a portmapper of the server's own, and last gives up the fixed portmapper port.
 * Each attempt builds a fresh Vxi11Server from the same options, adjusted in between, and a server
 * that failed is destroyed before the next one is built. The description and port functions read
 * the outcome back from the server that start_vxi11_service returned.
 */
#include "server/vxi11_service.h"

#include "platform/lan/tcp_connect.h"

#include "vxi11.h"

#include <arpa/inet.h>
#include <rpc/pmap_clnt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace vqd4k18::server {

namespace {

constexpr unsigned short kPortmapperPort = 111;
constexpr int kProbeMs = 500;

// The machine's own side of an address: every address is reached through loopback.
std::string reachable(const std::string &address) { return address == "0.0.0.0" ? "127.0.0.1" : address; }

// A completed TCP connection is the whole test: no data is sent and the socket is closed at once.
// Name resolution and connecting are each given kProbeMs as their limit.
bool accepts_connections(const std::string &address, unsigned short port) {
    platform::HostAddress host;
    int fd = -1;
    if (platform::resolve_host(address, true, &host, kProbeMs) < VI_SUCCESS ||
        platform::connect_tcp(host, port, kProbeMs, &fd) < VI_SUCCESS)
        return false;
    ::close(fd);
    return true;
}

// Another live server holds the machine portmapper's entry for the core channel.
bool core_channel_served_elsewhere(const std::string &address) {
    sockaddr_in portmapper{};
    portmapper.sin_family = AF_INET;
    portmapper.sin_port = htons(kPortmapperPort);
    // Only dotted IPv4 text parses here; any other address counts as not served elsewhere.
    if (::inet_pton(AF_INET, reachable(address).c_str(), &portmapper.sin_addr) != 1) return false;
    const unsigned short port = pmap_getport(&portmapper, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
    // A registration can outlive the server that made it, so a port counts only when something
    // still accepts connections there. pmap_getport gives 0 when it finds no mapping.
    return port != 0 && accepts_connections(reachable(address), port);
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

}  // namespace

std::unique_ptr<Vxi11Server> start_vxi11_service(ServedInstrument &instrument, Vxi11Server::Options options) {
    const std::string first = options.listen_address;
    if (accepts_connections(reachable(first), kPortmapperPort) && !core_channel_served_elsewhere(first)) {
        options.register_with_machine = true;
        auto server = std::make_unique<Vxi11Server>(instrument, options);
        // A server that started without getting registered is dropped too, at the end of this
        // block, so that it holds no ports when the loop below starts.
        if (server->start() && server->registered()) return server;
        options.register_with_machine = false;
    }
    for (std::string address = first; !address.empty(); address = next_loopback(address)) {
        options.listen_address = address;
        options.own_portmapper = kPortmapperPort;
        auto server = std::make_unique<Vxi11Server>(instrument, options);
        if (server->start()) return server;
        // Only another loopback address is worth a try, and only while the port is merely taken.
        if (errno != EADDRINUSE || next_loopback(address).empty()) break;
    }
    // The loop may have moved listen_address on, so the last attempt goes back to the address
    // asked for.
    options.listen_address = first;
    options.own_portmapper = 0;
    auto server = std::make_unique<Vxi11Server>(instrument, options);
    return server->start() ? std::move(server) : nullptr;
}

std::string vxi11_service_description(const Vxi11Server &server) {
    const std::string &address = server.listen_address();
    char line[256];
    std::string text = "TCPIP::" + resource_host(address) + "::INSTR\n";
    if (server.registered())
        std::snprintf(line, sizeof line, "registered with the machine's portmapper on port %u\n", kPortmapperPort);
    else if (server.portmapper_port() == kPortmapperPort)
        std::snprintf(line, sizeof line, "portmapper of its own on %s port %u\n", address.c_str(), kPortmapperPort);
    else
        std::snprintf(line, sizeof line,
                      "portmapper of its own on port %u (port %u cannot be had): VQD4K18_PORTMAPPER_PORT=%u\n",
                      server.portmapper_port(), kPortmapperPort, server.portmapper_port());
    text += line;
    std::snprintf(line, sizeof line, "core channel on port %u, abort channel on port %u\n", server.core_port(),
                  server.abort_port());
    return text + line;
}

std::uint16_t vxi11_portmapper_port(const Vxi11Server &server) {
    return server.registered() ? kPortmapperPort : server.portmapper_port();
}

std::string resource_host(const std::string &address) {
    if (address == "0.0.0.0" || address == "::") {
        // The extra zeroed byte keeps the name terminated even at HOST_NAME_MAX characters.
        char name[HOST_NAME_MAX + 1] = {};
        return ::gethostname(name, sizeof name) == 0 && name[0] ? name : "127.0.0.1";
    }
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace vqd4k18::server
