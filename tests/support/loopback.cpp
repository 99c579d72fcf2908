// A TCP listener on a loopback address and the connections it accepts.
#include "support/loopback.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::test {
namespace {

// A stream socket bound to address port 0; -1 when the address cannot be had.
int bound_socket(const std::string &address, std::uint16_t *port) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Zeroing the storage leaves the port at 0, which asks the kernel for any free port.
    // sockaddr_storage is large enough for both address families.
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        size = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        size = sizeof *in4;
    }
    // getsockname overwrites storage with the bound address, which is where the kernel's choice of
    // port is read from. The socket is not put into the listening state here: LoopbackListener
    // does that itself, and RefusingPort relies on it not happening.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return fd;
}

// True means that the descriptor is ready, which includes a hang-up or an error, as poll reports
// those unasked; the accept or recv that follows finds out which. A time-out and a failed poll
// both give false.
bool wait_for(int fd, short events, std::chrono::milliseconds wait) {
    pollfd waiter{fd, events, 0};
    return ::poll(&waiter, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

LoopbackListener::LoopbackListener(const char *address, int backlog) : address_(address) {
    fd_ = bound_socket(address_, &port_);
    // A socket that cannot listen is given up at once, so that ok() needs to look at fd_ alone.
    if (fd_ >= 0 && ::listen(fd_, backlog) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LoopbackListener::~LoopbackListener() {
    close_peer();
    if (fd_ >= 0) ::close(fd_);
}

std::string LoopbackListener::resource_name() const {
    const bool v6 = address_.find(':') != std::string::npos;
    // The brackets keep the colons of an IPv6 address apart from the "::" separators: "::1" on
    // port 40000 becomes "TCPIP::[::1]::40000::SOCKET".
    return "TCPIP::" + (v6 ? "[" + address_ + "]" : address_) + "::" + std::to_string(port_) + "::SOCKET";
}

int LoopbackListener::accept_peer(std::chrono::milliseconds wait) {
    // There is one peer at a time: the earlier one is closed before the wait starts, even if no
    // new connection then comes.
    close_peer();
    if (fd_ < 0 || !wait_for(fd_, POLLIN, wait)) return -1;
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The listener still owns the returned descriptor, so the caller must not close it. If accept4
    // fails, peer_ is -1 and the reading and sending methods see no peer.
    return peer_;
}

void LoopbackListener::close_peer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
}

std::string LoopbackListener::receive(std::size_t count, std::chrono::milliseconds wait) {
    std::string got;
    // The deadline is fixed once, so data that trickles in cannot stretch the total wait beyond
    // the time asked for.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (peer_ >= 0 && got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The remaining time is cut down to whole milliseconds, so less than one millisecond left
        // counts as time up.
        if (left.count() <= 0 || !wait_for(peer_, POLLIN, left)) break;
        char chunk[4096];
        // The size is capped at what is still missing, so bytes beyond count stay in the socket
        // for the next call. For a count of 5000, the first read takes at most 4096 bytes; after a
        // full one the next asks for 904.
        const ssize_t n = ::recv(peer_, chunk, std::min(sizeof chunk, count - got.size()), 0);
        // Zero means that the peer closed its end. This and an error both end the loop, and the
        // caller gets what came before.
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

std::string LoopbackListener::receive_until(char stop, std::chrono::milliseconds wait) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (peer_ >= 0 && (got.empty() || got.back() != stop)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_for(peer_, POLLIN, left)) break;
        // Reading a single byte each time ensures that nothing after stop is taken from the socket
        // and lost to a later receive.
        char byte = 0;
        if (::recv(peer_, &byte, 1, 0) != 1) break;
        got.push_back(byte);
    }
    return got;
}

bool LoopbackListener::send(const std::string &bytes) {
    std::size_t sent = 0;
    while (peer_ >= 0 && sent < bytes.size()) {
        // The kernel may take only part of the data, so the loop goes on from sent. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return; without it SIGPIPE could end
        // the test process.
        const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    // Without a peer the loop is skipped and sent stays 0, so the result is true only for an empty
    // string.
    return sent == bytes.size();
}

// The socket is bound but never listens, which makes the kernel refuse connections while the open
// descriptor keeps the port taken.
RefusingPort::RefusingPort() { fd_ = bound_socket("127.0.0.1", &port_); }

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vqd4k18::test
