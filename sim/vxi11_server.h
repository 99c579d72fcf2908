// The simulated instrument served over VXI-11: the core and abort channels, and a portmapper
// of its own or the machine's, each connection served by a thread of its own.
#pragma once

#include "sim/simulator.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vqd4k18::sim {

// Misbehaviours of the RPC server itself; the instrument's own faults are the Simulator's.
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
        std::string listen_address = "127.0.0.1";  // IPv4
        std::string device_name = "inst0";          // create_link refuses any other
        unsigned long max_receive = 64 * 1024;      // the links' maxRecvSize
        // A portmapper of the server's own on this port (0: a free one), knowing the two channels.
        std::optional<unsigned short> own_portmapper;
        // Register the core channel with the machine's portmapper, and unregister at stop.
        bool register_with_machine = false;
    };

    Vxi11Server(Simulator &instrument, Options options);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server &) = delete;
    Vxi11Server &operator=(const Vxi11Server &) = delete;

    // Opens the listening sockets and starts serving; false when one cannot be had.
    bool start();
    // Closes every connection and socket and joins every thread. Safe to call more than once.
    void stop();
    // The instrument goes away: every connection closes and nothing listens any more.
    void hang_up();

    unsigned short core_port() const { return core_port_; }
    unsigned short abort_port() const { return abort_port_; }
    unsigned short portmapper_port() const { return portmapper_port_; }

    std::size_t links_created() const { return links_created_; }
    std::size_t links_destroyed() const { return links_destroyed_; }
    // device_abort calls received on the abort channel.
    std::size_t aborts_received() const { return aborts_received_; }
    // Waits until every link created has been destroyed; false on time-out.
    bool wait_links_destroyed(int timeout_ms);

    void set_fault(const Vxi11Fault &fault);

    // What the RPC dispatch calls, on the thread of the connection (not for callers).
    struct Connection;
    struct Calls;

private:
    struct Link {
        Connection *connection;
    };

    bool listen_on(int type, unsigned short port, int *fd, unsigned short *bound);
    void accept_loop();
    void serve_connection(Connection *connection);
    void close_listeners();
    void wake_all();

    Simulator &instrument_;
    const Options options_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<long, Link> links_;
    long next_link_ = 1;
    Vxi11Fault fault_;
    std::list<Connection> connections_;
    std::atomic<std::size_t> links_created_{0};
    std::atomic<std::size_t> links_destroyed_{0};
    std::atomic<std::size_t> aborts_received_{0};
    bool stopping_ = false;
    bool registered_ = false;

    int core_fd_ = -1, abort_fd_ = -1, portmapper_tcp_fd_ = -1, portmapper_udp_fd_ = -1;
    unsigned short core_port_ = 0, abort_port_ = 0, portmapper_port_ = 0;
    int wake_read_ = -1, wake_write_ = -1;
    std::thread acceptor_;

    friend struct Calls;
};

}  // namespace vqd4k18::sim
