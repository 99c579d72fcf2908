// Raw TCP sockets. Every call is non-blocking: a read or write tries the socket first and waits
// in poll() only when it has nothing to give or take, so a silent or vanished peer never hangs a
// call and a stream of data costs one system call per piece. Right after a query nothing can
// have come yet: the first read waits first.
#include "platform/socket_transport.h"

#include "platform/deadline.h"
#include "platform/lan/tcp_connect.h"

#include <cerrno>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::platform {
namespace {

// A peer that has gone: reset, broken pipe, or the network behind it down.
ViStatus status_of_errno(int error) {
    switch (error) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:  // keepalive found the peer gone
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN: return VI_ERROR_CONN_LOST;
    default: return VI_ERROR_IO;
    }
}

ViStatus set_flag(int fd, int level, int option, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, level, option, &value, sizeof value) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

class SocketTransport final : public Transport {
public:
    explicit SocketTransport(int fd) : fd_(fd) {}
    ~SocketTransport() override { ::close(fd_); }
    SocketTransport(const SocketTransport &) = delete;
    SocketTransport &operator=(const SocketTransport &) = delete;

    ViUInt16 interface_type() const override { return VI_INTF_TCPIP; }

    ViStatus write_all(const unsigned char *data, std::size_t count, bool /*end: a stream has none*/) override {
        const Deadline deadline(write_timeout_ms_);
        while (count > 0) {
            const ssize_t sent = ::send(fd_, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data += sent;
                count -= static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return status_of_errno(errno);
            pollfd waiter{fd_, POLLOUT, 0};
            const int ready = ::poll(&waiter, 1, deadline.remaining_ms());
            if (ready < 0 && errno != EINTR) return VI_ERROR_IO;
            if (ready == 0) return VI_ERROR_TMO;
            if (ready > 0 && !(waiter.revents & POLLOUT)) return hang_up_status(waiter.revents);
        }
        answer_due_ = true;
        return VI_SUCCESS;
    }

    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override {
        *got = 0;
        *end = false;  // a byte stream has no end-of-message indicator
        bool waited = false;
        if (answer_due_ && timeout_ms != 0) {
            answer_due_ = false;
            const ViStatus status = wait_readable(timeout_ms);
            if (status != VI_SUCCESS) return status;
            waited = true;
        }
        for (;; waited = true) {
            const ssize_t received = ::recv(fd_, dst, max, MSG_DONTWAIT);
            if (received > 0) {
                *got = static_cast<std::size_t>(received);
                return VI_SUCCESS;
            }
            if (received == 0) return VI_ERROR_CONN_LOST;  // the peer closed its end
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return status_of_errno(errno);
            if (waited || timeout_ms == 0) return VI_ERROR_TMO;  // the caller waits out the rest
            const ViStatus status = wait_readable(timeout_ms);
            if (status != VI_SUCCESS) return status;
        }
    }

    ViStatus apply_serial(const SerialSettings &) override { return VI_SUCCESS; }

    ViStatus apply_socket_options(const SocketOptions &options) override {
        const ViStatus status = set_flag(fd_, IPPROTO_TCP, TCP_NODELAY, options.no_delay);
        if (status < VI_SUCCESS) return status;
        return set_flag(fd_, SOL_SOCKET, SO_KEEPALIVE, options.keep_alive);
    }

    void set_write_timeout(int timeout_ms) override { write_timeout_ms_ = timeout_ms; }

    std::size_t bytes_available() override {
        int count = 0;
        return ::ioctl(fd_, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
    }

private:
    // VI_SUCCESS once there is something to read (bytes, or the peer's end), else VI_ERROR_TMO.
    ViStatus wait_readable(int timeout_ms) {
        pollfd waiter{fd_, POLLIN, 0};
        const int ready = ::poll(&waiter, 1, timeout_ms);
        if (ready < 0) return errno == EINTR ? VI_ERROR_TMO : VI_ERROR_IO;  // EINTR: the caller waits on
        if (ready == 0) return VI_ERROR_TMO;
        return waiter.revents & (POLLIN | POLLHUP | POLLERR) ? VI_SUCCESS : VI_ERROR_IO;
    }

    static ViStatus hang_up_status(short revents) {
        return (revents & (POLLHUP | POLLERR)) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
    }

    int fd_;
    int write_timeout_ms_ = -1;
    bool answer_due_ = false;  // bytes went out since the last read
};

}  // namespace

ViStatus open_socket_transport(Resource &resource, int open_timeout_ms, std::unique_ptr<Transport> *out) {
    const Deadline deadline(open_timeout_ms);
    std::vector<HostAddress> addresses;
    ViStatus status = resolve_host_addresses(resource.host, false, &addresses, deadline.remaining_ms());
    if (status < VI_SUCCESS) return status;
    // Each address the host has, until one takes the connection (a name may give IPv6 and IPv4).
    int fd = -1;
    const HostAddress *connected = nullptr;
    for (const HostAddress &address : addresses) {
        if (connect_tcp(address, resource.network.port, deadline.remaining_ms(), &fd) >= VI_SUCCESS) {
            connected = &address;
            break;
        }
        if (deadline.passed()) break;
    }
    if (!connected) return VI_ERROR_RSRC_NFOUND;

    auto transport = std::make_unique<SocketTransport>(fd);
    if ((status = transport->apply_socket_options(SocketOptions{})) < VI_SUCCESS) return status;
    resource.network.address = connected->numeric;
    *out = std::move(transport);
    return VI_SUCCESS;
}

}  // namespace vqd4k18::platform
