// The instrument behind the server side: the simulator in this process, or a real instrument on
// a line that a gateway owns. The server assembles each client's program messages itself, keeps
// each client's answers apart (its own queue per VXI-11 link and per socket client) and calls the
// endpoint under one instrument-wide mutex, so that the endpoint sees one whole exchange at a time,
// never two clients' bytes interleaved, and a link holding the lock has the instrument to itself.
// An endpoint therefore needs no locking of its own against the server's calls, client_gone apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vqd4k18::server {

using Clock = std::chrono::steady_clock;

// Who sent a message: for logs and traces only; the server keeps the clients apart.
struct Client {
    std::uint64_t id = 0;  // unique while the server runs
    std::string address;   // the peer, "192.0.2.7:40112"
};

// What one program message got back.
struct Response {
    enum class Status {
        ok,         // bytes holds the answer (empty: the message held no query)
        timed_out,  // the instrument did not answer by the deadline
        failed,     // the line failed; the client gets an I/O error, the server goes on
        gone,       // the instrument went away on receiving it: the client's connection closes
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    Status status = Status::ok;
    // The response message as it goes to the client: the answers of the message's queries,
    // joined and ended (a block with the bytes the instrument sends after it).
    std::string bytes;
    // Not handed out before this time (an instrument that answers late); the epoch: at once.
    Clock::time_point due{};
    // The instrument goes away once this many bytes of the answer are out; npos: it stays.
    std::size_t hang_up_after = npos;
};

// What the server tells the instrument on a client's behalf, as IEEE 488.2 has it.
enum class ClientEvent {
    query_interrupted,  // the client's unread answer was dropped by its next message (-410)
    message_too_long,   // the client's message exceeded the server's limit and was dropped
    query_deadlocked,   // the client's unread answers reached the server's bound: the newest dropped (-430)
};

// Called by an endpoint once a message has gone to the instrument, before it waits for the
// answer: the server may let the client go on then (a VXI-11 write is answered, so the client's
// read is on its way while the instrument answers). An endpoint that answers at once need not
// call it; empty when the server has nothing to do then.
using MessageSent = std::function<void()>;

class InstrumentEndpoint {
public:
    virtual ~InstrumentEndpoint() = default;

    // One client's complete program message, its terminator included when it had one (a VXI-11
    // message ends by END, a socket message by its line feed or carriage return). The endpoint
    // runs it and returns its answer, within the deadline.
    virtual Response exchange(const Client &client, std::string_view message, Clock::time_point deadline,
                              const MessageSent &sent) = 0;
    Response exchange(const Client &client, std::string_view message, Clock::time_point deadline) {
        return exchange(client, message, deadline, {});
    }

    // The IEEE 488.2 status byte for a client whose own queue holds an answer or not (the
    // message-available bit and the master summary depend on it).
    virtual std::uint8_t status_byte(const Client &client, bool message_available) = 0;

    virtual void report(const Client &client, ClientEvent event) = 0;

    // A device clear from one client. The server has already dropped that client's unfinished
    // message and unread answers; an instrument shared with others keeps its own state.
    virtual void device_clear(const Client &) {}

    // The client has gone (its VXI-11 link was destroyed or its connection closed): what the
    // endpoint keeps for it can go too. Called once, from the departing client's side and not
    // serialised with other clients' exchanges.
    virtual void client_gone(const Client &) {}
};

}  // namespace vqd4k18::server
