// Addresses as text.
#include "web/peer_address.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <netinet/in.h>

namespace vqd4k18::web {

namespace {

// ::ffff:a.b.c.d holds the IPv4 address in its last four bytes.
constexpr std::size_t kMappedAt = 12;

// A pair of brackets around nothing is left as it is, and so is a bracket without its partner.
std::string without_brackets(const std::string &address) {
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') return address.substr(1, address.size() - 2);
    return address;
}

}  // namespace

std::optional<std::array<unsigned char, 16>> address_bytes(const std::string &address) {
    std::array<unsigned char, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + kMappedAt, &v4, 4);
        return bytes;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, without_brackets(address).c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, 16);
        return bytes;
    }
    return std::nullopt;
}

bool is_loopback(const std::string &address) {
    const auto bytes = address_bytes(address);
    if (!bytes) return false;
    static const std::array<unsigned char, 16> v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool mapped_v4 = std::all_of(bytes->begin(), bytes->begin() + 10, [](unsigned char b) { return b == 0; }) &&
                           (*bytes)[10] == 0xFF && (*bytes)[11] == 0xFF;
    return (mapped_v4 && (*bytes)[kMappedAt] == 127) || *bytes == v6_loopback;
}

std::optional<sockaddr_storage> socket_address(const std::string &address) {
    sockaddr_storage storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return storage;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET6, without_brackets(address).c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return storage;
    }
    return std::nullopt;
}

}  // namespace vqd4k18::web
