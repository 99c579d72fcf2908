// The client addresses a service takes: networks in CIDR notation ("10.0.0.0/8", "::1/128").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::web {

class AddressFilter {
public:
    // Adds one network; false for text that is not an address with an optional prefix length.
    bool add(const std::string &cidr);
    bool empty() const { return networks_.empty(); }
    // True for every address when no network was added. An IPv4 address mapped into IPv6
    // ("::ffff:10.0.0.1") counts as the IPv4 address.
    bool allows(const std::string &address) const;

private:
    struct Network {
        std::array<unsigned char, 16> bytes;
        int prefix;  // of the 128 bits, IPv4 mapped into IPv6
    };
    std::vector<Network> networks_;
};

// The 16 bytes of an IPv6 address or an IPv4 one mapped into IPv6; nothing for other text.
std::optional<std::array<unsigned char, 16>> address_bytes(const std::string &address);
bool is_loopback(const std::string &address);

}  // namespace vqd4k18::web
