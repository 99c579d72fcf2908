// TCP connections to a host, made in bounded time.
#pragma once

#include "platform/visa.h"

#include <string>
#include <vector>

#include <sys/socket.h>

namespace vqd4k18::platform {

struct HostAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string numeric;  // the address in dotted or IPv6 form
};

// Every address of host (a name or a numeric address, IPv6 without brackets), in the resolver's
// order; ipv4_only for protocols that know no other. VI_ERROR_RSRC_NFOUND when it has none.
ViStatus resolve_host_addresses(const std::string &host, bool ipv4_only, std::vector<HostAddress> *out);

// The first of them.
ViStatus resolve_host(const std::string &host, bool ipv4_only, HostAddress *out);

// Connects to port on address within timeout_ms (negative: no limit), so that a host that does
// not answer fails in bounded time. The socket is blocking, close-on-exec, with TCP_NODELAY.
// VI_ERROR_RSRC_NFOUND when nothing accepts the connection in that time.
ViStatus connect_tcp(const HostAddress &address, unsigned short port, int timeout_ms, int *fd);

}  // namespace vqd4k18::platform
