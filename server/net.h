// Sockets as the servers use them: listening on a numeric address, accepting within the limits
// of threads and descriptors, and sending within a time.
#pragma once

#include "server/address_filter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqd4k18::server {

// A listening stream (type SOCK_STREAM) or datagram socket on a numeric IPv4 or IPv6 address
// and port (0: a free one), non-blocking; -1 with errno set when it cannot be had.
int listening_socket(const std::string &address, int type, std::uint16_t port, std::uint16_t *bound_port);

// How long a server waits for the address of the host name it is told to listen on.
constexpr int kListenNameWaitMs = 2000;

// The numeric address to listen on for what the user named: a numeric address as it is, a host
// name as its first IPv4 address (VXI-11 knows no other), given by the resolver within
// timeout_ms. False, with *problem saying why, when the name has none or none came in time.
bool numeric_listen_address(const std::string &named, int timeout_ms, std::string *numeric, std::string *problem);

// "192.0.2.7:40112" or "[2001:db8::1]:40112": the peer of a connected socket.
std::string peer_address(int fd);

// Sends every byte, waiting at most timeout_ms for the peer to take each part; false when the
// peer is gone or takes nothing for that long (a client that does not read).
bool send_within(int fd, std::string_view bytes, int timeout_ms);
// The same for bytes in pieces (at most 8), sent as they lie, one after another.
bool send_within(int fd, const std::string_view *pieces, std::size_t count, int timeout_ms);

// Takes new connections and refuses the ones beyond the server's limits: at the limit of its
// clients, of threads or of descriptors a connection is accepted and closed at once (so the
// listener does not stay readable and spin the loop), and the first refusal of each kind is
// said once on standard error.
class Admission {
public:
    // allow: the peers let in (all when it is empty); it outlives the admission.
    Admission(const char *server_name, const AddressFilter &allow);
    ~Admission();
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    // The next connection on listener, or -1 (none waiting, or refused: beyond a limit, or a peer
    // outside the allowed networks, closed at once and the first of them said).
    int accept(int listener);
    // Refuses a connection accepted when no client could take it (no room, no thread or memory).
    enum class Why { clients, resources };
    void refuse(int fd, Why why);

private:
    void say_once(std::atomic<bool> &said, const char *what);

    const char *server_name_;
    const AddressFilter &allow_;
    int spare_fd_ = -1;  // given up for a moment when descriptors run out
    std::atomic<bool> said_descriptors_{false}, said_clients_{false}, said_resources_{false}, said_outsider_{false};
};

}  // namespace vqd4k18::server
