// Which peers a server lets in: the networks given as CIDR blocks ("192.0.2.0/24", "::1/128", a
// bare address for that one host). An empty filter lets everyone in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace vqd4k18::server {

class AddressFilter {
public:
    // Adds one block; false when the text is not one (the filter is unchanged).
    bool allow(const std::string &cidr);
    bool empty() const { return networks_.empty(); }
    // An IPv4 peer reached through an IPv6 socket (::ffff:192.0.2.7) is matched as IPv4.
    bool allows(const sockaddr *peer) const;

private:
    struct Network {
        bool ipv6 = false;
        std::array<std::uint8_t, 16> bytes{};
        unsigned prefix = 0;  // bits
    };
    std::vector<Network> networks_;
};

}  // namespace vqd4k18::server
