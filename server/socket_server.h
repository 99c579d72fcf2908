// The instrument on a raw socket: every client served at the same time by a thread of its own,
// each its own session (its own message assembly, its answers to it alone), up to a limit. A
// client that sends nothing for the idle time, stops half-way through a message or does not
// read its answers is dropped; it never holds up another client.
#pragma once

#include "server/address_filter.h"
#include "server/message_framer.h"
#include "server/served_instrument.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vqd4k18::server {

class SocketServer {
public:
    struct Options {
        AddressFilter allow;  // the clients let in; empty: all the address reaches
        std::string listen_address = "127.0.0.1";  // numeric, IPv4 or IPv6
        std::uint16_t port = 0;                     // 0: a free one
        std::size_t max_clients = 32;
        std::size_t max_message = 4u << 20;
        int idle_ms = 30 * 60 * 1000;
        int stall_ms = 30 * 1000;  // a message begun and not finished
        int send_ms = 10 * 1000;   // an answer the client does not take
        int exchange_ms = 10 * 1000;  // the instrument's time to answer one message
    };

    SocketServer(ServedInstrument &instrument, Options options);
    ~SocketServer();
    SocketServer(const SocketServer &) = delete;
    SocketServer &operator=(const SocketServer &) = delete;

    // Listens and starts serving; false (errno set) when the port cannot be had.
    bool start();
    // Closes every connection and the listener, and joins every thread. Safe to call again.
    void stop();
    // Every client's connection closes; the listener stays, for later clients.
    void drop_clients();
    std::uint16_t port() const { return port_; }
    std::size_t clients() const;
    // Waits until no client's message is being run or answered, or waits unread; false on time-out.
    bool wait_idle(int timeout_ms);

    struct Session;

private:
    void accept_loop();
    void serve(Session *session);
    void serve_messages(Session &session);
    // False when the client's connection is to close.
    bool answer(Session &session, const MessageFramer::Message &message);
    struct InFlight;
    bool wait_until_due(Session &session, Clock::time_point due);

    ServedInstrument &instrument_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Session> sessions_;
    std::size_t in_flight_ = 0;  // clients' threads taking in bytes and answering them
    std::atomic<bool> stopping_{false};
    int listener_ = -1;
    std::uint16_t port_ = 0;
    int wake_read_ = -1, wake_write_ = -1;
    std::thread acceptor_;
};

}  // namespace vqd4k18::server
