/*
 * Finds VXI-11 instruments by broadcasting one portmapper question over UDP and collecting the
 * replies until a deadline. The question is built once and sent from a single socket to each
 * usable interface's broadcast address. Replies come back to that socket in any order and are
 * matched to the question by its transaction id. A reply that cannot be parsed, or that gives port
 * 0, is passed over without ending the search. If the socket cannot be created, the result is
 * simply empty.
 */
#include "platform/lan/discovery.h"

#include "platform/lan/portmapper.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::platform {

namespace {

// ONC RPC (RFC 5531) and the portmapper (RFC 1833, version 2), as numbers on the wire.
constexpr std::uint32_t kCall = 0, kReply = 1, kRpcVersion = 2, kAccepted = 0, kSuccess = 0;
constexpr std::uint32_t kPortmapperProgram = 100000, kPortmapperVersion = 2, kGetPort = 3;
constexpr std::uint32_t kVxi11CoreProgram = 0x0607AF, kVxi11CoreVersion = 1, kTcp = 6;
constexpr std::size_t kLongestAuth = 400;  // an opaque_auth body, RFC 5531

// XDR puts the most significant byte first: 100000, or 0x000186A0, goes out as 00 01 86 A0.
void put(std::vector<unsigned char> *out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(value >> shift));
}

// Reads the next XDR unsigned int; false past the end.
bool take(const unsigned char *bytes, std::size_t count, std::size_t *at, std::uint32_t *value) {
    // The size is checked first because count - 4 is unsigned and would wrap round for a shorter
    // buffer.
    if (count < 4 || *at > count - 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value = (*value << 8) | bytes[*at + static_cast<std::size_t>(i)];
    *at += 4;
    return true;
}

}  // namespace

// Fourteen words, 56 bytes. The last four are GETPORT's arguments, whose port field is unused in a
// question and sent as 0.
std::vector<unsigned char> getport_call(std::uint32_t xid) {
    std::vector<unsigned char> call;
    for (std::uint32_t word : {xid, kCall, kRpcVersion, kPortmapperProgram, kPortmapperVersion, kGetPort,
                               0u, 0u,   // credentials AUTH_NONE, no body
                               0u, 0u,   // verifier AUTH_NONE, no body
                               kVxi11CoreProgram, kVxi11CoreVersion, kTcp, 0u})
        put(&call, word);
    return call;
}

// The fields are read in wire order, each check guarding the next. A portmapper answers 0 for a
// program it does not have, so 0 covers that case as well as a malformed reply.
std::uint16_t getport_answer_port(const unsigned char *bytes, std::size_t count, std::uint32_t xid) {
    std::size_t at = 0;
    std::uint32_t word = 0, flavor = 0, length = 0, port = 0;
    if (!take(bytes, count, &at, &word) || word != xid) return 0;
    if (!take(bytes, count, &at, &word) || word != kReply) return 0;
    if (!take(bytes, count, &at, &word) || word != kAccepted) return 0;
    if (!take(bytes, count, &at, &flavor) || !take(bytes, count, &at, &length) || length > kLongestAuth) return 0;
    // An opaque body is padded to a multiple of four, so a length of 5 takes 8 bytes.
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
    // at is never beyond count here, so the subtraction cannot wrap.
    if (padded > count - at) return 0;
    at += padded;
    if (!take(bytes, count, &at, &word) || word != kSuccess) return 0;
    if (!take(bytes, count, &at, &port) || port > 0xFFFF) return 0;
    return static_cast<std::uint16_t>(port);
}

std::vector<DiscoveredHost> discover_vxi11_hosts(int wait_ms) {
    std::vector<DiscoveredHost> found;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return found;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const std::uint32_t xid = std::random_device{}();
    const std::vector<unsigned char> call = getport_call(xid);
    const std::uint16_t port = portmapper_port();

    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
            // Interfaces may have no address at all, so the pointer is tested before its family is
            // read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
                !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
                continue;
            sockaddr_in to{};
            std::memcpy(&to, i->ifa_broadaddr, sizeof to);
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            ::sendto(fd, call.data(), call.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        ::freeifaddrs(interfaces);
    }

    using Clock = std::chrono::steady_clock;
    // Fixed once, so that a steady stream of replies cannot extend the wait: each poll() gets only
    // what is left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        // A time-out or an interrupted poll() goes back to the deadline test, which decides
        // whether to stop.
        if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        // The longest reply that getport_answer_port() needs is 428 bytes, with a verifier of 400.
        unsigned char answer[512];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t got =
            ::recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr *>(&from), &from_length);
        if (got <= 0 || from.sin_family != AF_INET) continue;
        const std::uint16_t core_port = getport_answer_port(answer, static_cast<std::size_t>(got), xid);
        if (core_port == 0) continue;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // A host reached through two interfaces may answer twice from one address; the first port
        // is kept.
        const bool known = std::any_of(found.begin(), found.end(), [&](const DiscoveredHost &h) { return h.address == text; });
        if (!known) found.push_back({text, core_port});
    }
    ::close(fd);
    return found;
}

}  // namespace vqd4k18::platform
