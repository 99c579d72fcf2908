// Host names resolved and TCP connections made, each within a time limit.
#include "platform/lan/tcp_connect.h"

#include "platform/deadline.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace vqd4k18::platform {

ViStatus resolve_host_addresses(const std::string &host, bool ipv4_only, std::vector<HostAddress> *out) {
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    out->clear();
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return VI_ERROR_RSRC_NFOUND;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        HostAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        char text[NI_MAXHOST];
        address.numeric =
            ::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
                ? text
                : host;
        out->push_back(std::move(address));
    }
    ::freeaddrinfo(found);
    return VI_SUCCESS;
}

ViStatus resolve_host(const std::string &host, bool ipv4_only, HostAddress *out) {
    std::vector<HostAddress> addresses;
    const ViStatus status = resolve_host_addresses(host, ipv4_only, &addresses);
    if (status < VI_SUCCESS) return status;
    *out = std::move(addresses.front());
    return VI_SUCCESS;
}

ViStatus connect_tcp(const HostAddress &address, unsigned short port, int timeout_ms, int *fd) {
    sockaddr_storage target = address.address;
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(target).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 &>(target).sin6_port = htons(port);

    const int s = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return VI_ERROR_SYSTEM_ERROR;
    bool connected = ::connect(s, reinterpret_cast<const sockaddr *>(&target), address.length) == 0;
    if (!connected && errno == EINPROGRESS) {
        const Deadline deadline(timeout_ms);
        pollfd waiter{s, POLLOUT, 0};
        int ready;
        while ((ready = ::poll(&waiter, 1, deadline.remaining_ms())) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        connected = ready > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    const int on = 1;
    if (!connected || ::fcntl(s, F_SETFL, 0) != 0 || ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        ::close(s);
        return VI_ERROR_RSRC_NFOUND;
    }
    *fd = s;
    return VI_SUCCESS;
}

}  // namespace vqd4k18::platform
