// VXI-11 served as this project's programs serve it, so that clients find it: registered with the
// machine's portmapper when one runs there and takes the registration; else with a portmapper of
// the server's own on port 111 of its address (or, on a loopback address where another server
// holds that port, of the next loopback address that has it free); else on a free port that only
// this project's tools are told of. The portmapper of its own also answers the discovery
// broadcast (GETPORT over UDP) when it listens on every address.
#pragma once

#include "server/vxi11_server.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vqd4k18::server {

// The server started with options (listen_address is where to begin); null when none can start.
std::unique_ptr<Vxi11Server> start_vxi11_service(ServedInstrument &instrument, Vxi11Server::Options options);

// What a program prints for it: the resource name to open, then how it is found and its ports,
// a line each.
std::string vxi11_service_description(const Vxi11Server &server);

// The portmapper port through which clients find the service (111 when registered with the
// machine's).
std::uint16_t vxi11_portmapper_port(const Vxi11Server &server);

// The host a client names: the address listened on (an IPv6 one in brackets), or this computer's
// name when that is every address.
std::string resource_host(const std::string &address);

}  // namespace vqd4k18::server
