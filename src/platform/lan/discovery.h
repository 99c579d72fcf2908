// VXI-11 broadcast discovery: the portmapper GETPORT for the core channel, sent over UDP to the
// broadcast address of every local network, and the hosts that answer with a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vqd4k18::platform {

struct DiscoveredHost {
    std::string address;  // dotted IPv4, the source of the answer
    std::uint16_t core_port = 0;
};

// Asks on every interface that is up and has an IPv4 broadcast address, on the portmapper port
// (portmapper_port()), and gathers answers for wait_ms. Each host once, in the order they answered.
std::vector<DiscoveredHost> discover_vxi11_hosts(int wait_ms);

// The RPC messages, for tests and fuzzing: the call with transaction id xid, and the port an
// answer to it gives (0 when it is not an accepted, successful answer to xid).
std::vector<unsigned char> getport_call(std::uint32_t xid);
std::uint16_t getport_answer_port(const unsigned char *bytes, std::size_t count, std::uint32_t xid);

}  // namespace vqd4k18::platform
