// Client address checks.
#include "web/address_filter.h"

#include <arpa/inet.h>
#include <cstring>

namespace vqd4k18::web {

namespace {

constexpr int kMappedPrefix = 96;  // ::ffff:a.b.c.d holds the IPv4 address in its last 32 bits

// Compares the leading prefix bits: whole bytes first, then the rest under a mask. A prefix of 12
// compares one byte and then the upper four bits of the next, with mask 0xF0.
bool prefix_matches(const std::array<unsigned char, 16> &a, const std::array<unsigned char, 16> &b, int prefix) {
    const int whole = prefix / 8, rest = prefix % 8;
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(whole)) != 0) return false;
    // Needed for a prefix of 128 too: whole is then 16, one past the last byte.
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[static_cast<std::size_t>(whole)] & mask) == (b[static_cast<std::size_t>(whole)] & mask);
}

}  // namespace

std::optional<std::array<unsigned char, 16>> address_bytes(const std::string &address) {
    std::array<unsigned char, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    std::string text = address;
    // Takes "[::1]" as well as "::1". An IPv4 address in brackets is refused, since only the IPv6
    // parser sees the stripped text.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, 16);
        return bytes;
    }
    return std::nullopt;
}

bool is_loopback(const std::string &address) {
    const auto bytes = address_bytes(address);
    if (!bytes) return false;
    static const auto v4_loopback = *address_bytes("127.0.0.0");
    static const auto v6_loopback = *address_bytes("::1");
    return prefix_matches(*bytes, v4_loopback, kMappedPrefix + 8) || *bytes == v6_loopback;
}

bool AddressFilter::add(const std::string &cidr) {
    const auto slash = cidr.find('/');
    const auto bytes = address_bytes(cidr.substr(0, slash));
    if (!bytes) return false;
    const bool v4 = cidr.find(':') == std::string::npos;
    const int width = v4 ? 32 : 128;
    int prefix = width;
    if (slash != std::string::npos) {
        const std::string digits = cidr.substr(slash + 1);
        // At most three digits and nothing else reach std::stoi, so it can neither throw nor see a
        // sign.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        prefix = std::stoi(digits);
        if (prefix > width) return false;
    }
    networks_.push_back({*bytes, v4 ? kMappedPrefix + prefix : prefix});
    return true;
}

bool AddressFilter::allows(const std::string &address) const {
    if (networks_.empty()) return true;
    const auto bytes = address_bytes(address);
    // Once a network is listed, text that is no address is refused.
    if (!bytes) return false;
    for (const Network &network : networks_)
        if (prefix_matches(*bytes, network.bytes, network.prefix)) return true;
    return false;
}

}  // namespace vqd4k18::web
