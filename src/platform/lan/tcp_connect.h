// TCP connections to a host, made in bounded time.
#pragma once

#include "platform/visa.h"

#include <string>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace vqd4k18::platform {

struct HostAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string numeric;  // the address in dotted or IPv6 form
};

// Every address of host (a name or a numeric address, IPv6 without brackets), in the resolver's
// order; ipv4_only for protocols that know no other. A name is resolved within timeout_ms
// (negative: no limit): a resolver that does not answer in time is left to finish on its own.
// VI_ERROR_RSRC_NFOUND when it has none or the time passed.
ViStatus resolve_host_addresses(const std::string &host, bool ipv4_only, std::vector<HostAddress> *out,
                                int timeout_ms = -1);

// The first of them.
ViStatus resolve_host(const std::string &host, bool ipv4_only, HostAddress *out, int timeout_ms = -1);

// Connects to port on address within timeout_ms (negative: no limit), so that a host that does
// not answer fails in bounded time. The socket is blocking, close-on-exec, with TCP_NODELAY.
// VI_ERROR_RSRC_NFOUND when nothing accepts the connection in that time.
ViStatus connect_tcp(const HostAddress &address, unsigned short port, int timeout_ms, int *fd);

namespace detail {
// What resolves names: getaddrinfo, or a stand-in that tests use to play a stalled resolver.
using Resolver = int (*)(const char *host, const char *service, const addrinfo *hints, addrinfo **found);
void set_resolver(Resolver resolver);
}  // namespace detail

}  // namespace vqd4k18::platform
