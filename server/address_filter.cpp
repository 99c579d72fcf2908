/*
 * Decides whether a peer's address lies in one of a list of networks given in CIDR form. Each
 * accepted text entry is parsed into networks_, and a peer is then compared with the entries of
 * its own address family, leading bits only, until one matches. While the list is empty, every
 * peer passes.
 */
#include "server/address_filter.h"

#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vqd4k18::server {

namespace {

bool same_prefix(const std::uint8_t *a, const std::uint8_t *b, unsigned bits) {
    const unsigned whole = bits / 8, rest = bits % 8;
    if (std::memcmp(a, b, whole) != 0) return false;
    // For /128, whole is 16, so going on would read past the address.
    if (rest == 0) return true;
    // A /20 leaves rest 4: the mask is 0xF0 and the third byte's low four bits are ignored.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool AddressFilter::allow(const std::string &cidr) {
    const std::size_t slash = cidr.find('/');
    // Without a slash, npos makes this the whole text.
    const std::string address = cidr.substr(0, slash);
    Network network;
    if (::inet_pton(AF_INET, address.c_str(), network.bytes.data()) == 1) {
        network.prefix = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), network.bytes.data()) == 1) {
        network.ipv6 = true;
        network.prefix = 128;
    } else {
        return false;
    }
    if (slash != std::string::npos) {
        const char *begin = cidr.data() + slash + 1, *end = cidr.data() + cidr.size();
        unsigned prefix = 0;
        const auto parsed = std::from_chars(begin, end, prefix);
        // network.prefix still holds the family's full length, so /33 fails for IPv4.
        if (begin == end || parsed.ec != std::errc() || parsed.ptr != end || prefix > network.prefix) return false;
        network.prefix = prefix;
    }
    networks_.push_back(network);
    return true;
}

bool AddressFilter::allows(const sockaddr *peer) const {
    if (networks_.empty()) return true;
    std::uint8_t bytes[16];
    bool ipv6 = false;
    if (peer->sa_family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in *>(peer)->sin_addr, 4);
    } else if (peer->sa_family == AF_INET6) {
        const in6_addr &address = reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr;
        // An IPv4 client on a dual-stack socket appears as ::ffff:a.b.c.d; its last four bytes are
        // matched against IPv4 entries.
        if (IN6_IS_ADDR_V4MAPPED(&address)) {
            std::memcpy(bytes, address.s6_addr + 12, 4);
        } else {
            std::memcpy(bytes, address.s6_addr, 16);
            ipv6 = true;
        }
    } else {
        return false;
    }
    for (const Network &network : networks_)
        if (network.ipv6 == ipv6 && same_prefix(bytes, network.bytes.data(), network.prefix)) return true;
    return false;
}

}  // namespace vqd4k18::server
