/*
 * Opens listening sockets, resolves the address to listen on, names peers, sends with a bounded
 * wait and admits or turns away new connections. Sockets made or admitted here are non-blocking,
 * so accepting does not hold up a server's loop, and sending polls whenever the peer's window is
 * full. Admission checks each peer against the address filter and holds one descriptor in reserve
 * for when the process runs out.
 */
#include "server/net.h"

#include "platform/lan/open_cause.h"
#include "platform/lan/tcp_connect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vqd4k18::server {

// The text itself picks the family: IPv4 is tried first, then IPv6, and anything else fails with
// EINVAL without asking a resolver. With port 0 the system chooses, which is why the port is read
// back through getsockname.
int listening_socket(const std::string &address, int type, std::uint16_t port, std::uint16_t *bound_port) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        size = sizeof *in4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        size = sizeof *in6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(storage.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // A server started again at once takes its port back from connections still closing.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Only a stream socket listens; a datagram socket is ready once bound.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0) {
        // Kept aside because close may overwrite the errno the caller is to read.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    *bound_port = ntohs(storage.ss_family == AF_INET ? in4->sin_port : in6->sin6_port);
    return fd;
}

// A numeric address is returned unchanged and needs no resolver. On failure *numeric is left as it
// was and *problem is filled.
bool numeric_listen_address(const std::string &named, int timeout_ms, std::string *numeric, std::string *problem) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, named.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, named.c_str(), &v6) == 1) {
        *numeric = named;
        return true;
    }
    // Cleared first so that the cause read below comes from this lookup and not from an earlier
    // one.
    platform::clear_open_cause();
    platform::HostAddress host;
    if (platform::resolve_host(named, true, &host, timeout_ms) >= VI_SUCCESS) {
        *numeric = host.numeric;
        return true;
    }
    // Whole seconds are written as such: 2000 gives "2 s", 1500 gives "1500 ms".
    if (platform::last_open_cause() == platform::OpenCause::no_answer)
        *problem = "the resolver gave no address for " + named + " within " +
                   (timeout_ms % 1000 == 0 ? std::to_string(timeout_ms / 1000) + " s" : std::to_string(timeout_ms) + " ms");
    else
        *problem = "'" + named + "' is neither a numeric address nor a host name with an IPv4 address";
    return false;
}

std::string peer_address(int fd) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    char host[INET6_ADDRSTRLEN] = "?";
    // Also the way out when the peer has already disconnected; callers get "?" and no error.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0) return "?";
    if (storage.ss_family == AF_INET) {
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&storage);
        ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in4->sin_port));
    }
    if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        // The brackets keep the port apart from the colons of the IPv6 address.
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "?";
}

bool send_within(int fd, std::string_view bytes, int timeout_ms) { return send_within(fd, &bytes, 1, timeout_ms); }

// Gathers the pieces into one sendmsg, so that a header and its data need not be copied together
// first. More than 8 pieces are refused before a byte is sent. After a false return part of the
// bytes may be out, so the stream cannot be taken up again from the start.
bool send_within(int fd, const std::string_view *pieces, std::size_t count, int timeout_ms) {
    constexpr std::size_t kMostPieces = 8;
    if (count > kMostPieces) return false;
    iovec vectors[kMostPieces];
    std::size_t filled = 0;
    // Empty pieces are left out, so each vector in the list has bytes to send.
    for (std::size_t i = 0; i < count; ++i)
        if (!pieces[i].empty()) vectors[filled++] = {const_cast<char *>(pieces[i].data()), pieces[i].size()};
    iovec *next = vectors;
    while (filled > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = filled;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT leaves all waiting to the poll below, even on a blocking socket.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // Past the pieces sent whole, into the one sent in part.
            for (std::size_t left = static_cast<std::size_t>(sent); left > 0;) {
                // With pieces of 4, 10 and 2 bytes and 9 sent, the first is passed, the second
                // moves on by 5, and 5 and 2 bytes remain.
                const std::size_t taken = std::min(left, next->iov_len);
                next->iov_base = static_cast<char *>(next->iov_base) + taken;
                next->iov_len -= taken;
                left -= taken;
                if (next->iov_len == 0) {
                    ++next;
                    --filled;
                }
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd waiter{fd, POLLOUT, 0};
        // The time starts afresh at each wait: a peer that keeps taking a little may hold the call
        // longer than timeout_ms in all.
        const int ready = ::poll(&waiter, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the peer took nothing in time.
        if (ready <= 0 || (waiter.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
}

Admission::Admission(const char *server_name, const AddressFilter &allow)
    : server_name_(server_name), allow_(allow), spare_fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

Admission::~Admission() {
    if (spare_fd_ >= 0) ::close(spare_fd_);
}

// The exchange lets just one thread print, even when several refuse at the same moment.
void Admission::say_once(std::atomic<bool> &said, const char *what) {
    if (!said.exchange(true)) std::fprintf(stderr, "%s: refusing new clients: %s\n", server_name_, what);
}

int Admission::accept(int listener) {
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    // The flags are given here because on Linux an accepted socket does not inherit the listener's
    // non-blocking mode.
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0 && !allow_.allows(reinterpret_cast<const sockaddr *>(&peer))) {
        if (!said_outsider_.exchange(true))
            std::fprintf(stderr, "%s: refusing clients from outside the allowed networks (the first: %s)\n", server_name_,
                         peer_address(fd).c_str());
        ::close(fd);
        return -1;
    }
    if (fd >= 0) {
        const int on = 1;  // each answer leaves as soon as it is written
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    // Other errors, such as EAGAIN when no connection is waiting, return -1 without a word.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        say_once(said_descriptors_, "out of descriptors or memory");
        // The spare descriptor makes room to take the connection off the queue and close it.
        if (spare_fd_ >= 0) {
            ::close(spare_fd_);
            const int refused = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0) ::close(refused);
            // Taken back at once for the next shortage; another thread may have used the freed
            // slot in between, and then this fails.
            spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        // Without a spare the listener stays readable: wait a little rather than spin on it.
        if (spare_fd_ < 0) ::usleep(50 * 1000);
    }
    return -1;
}

// Takes over fd and closes it: the caller must not use it afterwards. Each reason has its own
// flag, so saying one does not silence the other.
void Admission::refuse(int fd, Why why) {
    say_once(why == Why::clients ? said_clients_ : said_resources_,
             why == Why::clients ? "as many clients as allowed are served" : "no thread or memory for another");
    ::close(fd);
}

}  // namespace vqd4k18::server
