// The instrument side of VXI-11: the core and abort channels, and a portmapper of its own or
// the machine's. Each link (create_link ... destroy_link) has its own message assembly and its
// own answer queue; the locks and whole exchanges go through the ServedInstrument, which other
// servers in front of the same instrument share. Each connection is served by a thread of its
// own, up to a limit; an idle or stalled connection, and one that does not read its replies,
// is dropped after a time-out.
#pragma once

#include "server/address_filter.h"
#include "server/served_instrument.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vqd4k18::server {

// Misbehaviours of the RPC server itself, for the driver's fault tests.
struct Vxi11Fault {
    // device_read waits past its io_timeout for an answer, until the client aborts it.
    bool hold_reads = false;
    // device_read answers up to this many bytes more than it was asked for.
    std::size_t overfill_reads = 0;
    // This procedure of the core channel (create_link 10 ... destroy_link 23) answers with
    // error_code instead of doing its work.
    std::optional<unsigned long> failing_procedure;
    long error_code = 0;
};

class Vxi11Server {
public:
    struct Options {
        AddressFilter allow;  // the clients let in; empty: all the address reaches
        std::string listen_address = "127.0.0.1";  // numeric IPv4
        std::string device_name = "inst0";          // create_link refuses any other
        std::uint32_t max_receive = 64 * 1024;      // the links' maxRecvSize
        std::size_t max_message = 4u << 20;         // longest program message assembled
        std::size_t max_unread = 16u << 20;         // answers a link leaves unread, in bytes
        // A portmapper of the server's own on this port (0: a free one), TCP and UDP, knowing
        // the two channels.
        std::optional<std::uint16_t> own_portmapper;
        // Register the core channel with the machine's portmapper, and unregister at stop.
        bool register_with_machine = false;
        std::size_t max_connections = 64;
        // A connection that sends nothing for this long is dropped, as is one that stops half
        // way through a call for stall_ms or leaves a reply untaken for send_ms.
        int idle_ms = 30 * 60 * 1000;
        int stall_ms = 30 * 1000;
        int send_ms = 10 * 1000;
    };

    Vxi11Server(ServedInstrument &instrument, Options options);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server &) = delete;
    Vxi11Server &operator=(const Vxi11Server &) = delete;

    // Opens the listening sockets and starts serving; false when one cannot be had.
    bool start();
    // Closes every connection and socket and joins every thread. Safe to call more than once.
    void stop();
    // The instrument goes away: every connection closes and nothing listens any more.
    void hang_up() { stop(); }

    const std::string &listen_address() const { return options_.listen_address; }
    std::uint16_t core_port() const { return core_port_; }
    std::uint16_t abort_port() const { return abort_port_; }
    std::uint16_t portmapper_port() const { return portmapper_port_; }
    // The machine's portmapper took the registration.
    bool registered() const { return registered_; }

    std::size_t links_created() const { return links_created_; }
    // Links ended by destroy_link; a link whose connection drops goes with it, uncounted.
    std::size_t links_destroyed() const { return links_destroyed_; }
    std::size_t links_open() const;
    // device_abort calls received on the abort channel.
    std::size_t aborts_received() const { return aborts_received_; }
    // Waits until every link created has been destroyed; false on time-out.
    bool wait_links_destroyed(int timeout_ms);

    void set_fault(const Vxi11Fault &fault);

    struct Link;
    struct Connection;
    class Calls;

private:
    void accept_loop();
    void serve_connection(Connection *connection);
    void serve_calls(Connection *connection);
    void serve_datagram();
    void close_listeners();

    ServedInstrument &instrument_;
    const Options options_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int32_t, std::shared_ptr<Link>> links_;
    std::int32_t next_link_ = 1;
    Vxi11Fault fault_;
    std::list<Connection> connections_;
    std::atomic<std::size_t> links_created_{0};
    std::atomic<std::size_t> links_destroyed_{0};
    std::atomic<std::size_t> aborts_received_{0};
    std::atomic<bool> stopping_{false};
    bool registered_ = false;

    int core_fd_ = -1, abort_fd_ = -1, portmapper_tcp_fd_ = -1, portmapper_udp_fd_ = -1;
    std::uint16_t core_port_ = 0, abort_port_ = 0, portmapper_port_ = 0;
    int wake_read_ = -1, wake_write_ = -1;
    std::thread acceptor_;
};

}  // namespace vqd4k18::server
