// A TCP listener on a loopback address, for tests that play the instrument's end of a socket by
// hand. Closed, with every connection it accepted, when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vqd4k18::test {

class LoopbackListener {
public:
    // address: "127.0.0.1" or "::1"; backlog as listen() takes it.
    explicit LoopbackListener(const char *address = "127.0.0.1", int backlog = 8);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // "TCPIP::<address>::<port>::SOCKET", the address bracketed when it is IPv6.
    std::string resource_name() const;

    // The next connection, or -1 when none comes in time. It stays open until close_peer or
    // the listener's end.
    int accept_peer(std::chrono::milliseconds wait = std::chrono::seconds(5));
    void close_peer();

    // What the accepted peer sends, until count bytes or the wait ends.
    std::string receive(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Until the byte stop has come (included) or the wait ends.
    std::string receive_until(char stop, std::chrono::milliseconds wait = std::chrono::seconds(5));
    bool send(const std::string &bytes);

private:
    std::string address_;
    int fd_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on (bound, so no other program takes it meanwhile):
// a connection there is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A client connected to port on 127.0.0.1, each write sent at once (no Nagle delay); -1 when
// the connection is refused. The caller closes it.
int connect_loopback(std::uint16_t port);

}  // namespace vqd4k18::test
