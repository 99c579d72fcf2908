// The gateway's one instrument, shared by the network server's clients and by users inside the
// gateway's own process (a web page, say). Every exchange holds the line for its whole length, so
// no two exchanges ever interleave on it, and a user inside the process respects the exclusive lock
// a network client took (the server keeps the locks; it tells us who holds one).
#pragma once

#include "gateway/instrument_line.h"
#include "platform/io_trace.h"
#include "server/exchange_capture.h"
#include "server/instrument_endpoint.h"
#include "server/served_instrument.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vqd4k18::gateway {

class SharedInstrument : public server::InstrumentEndpoint {
public:
    struct Options {
        InstrumentLine::Options line;
        std::string trace_path;  // every client's exchanges logged there as the I/O trace does; "": none
    };

    explicit SharedInstrument(Options options);
    SharedInstrument(const SharedInstrument &) = delete;
    SharedInstrument &operator=(const SharedInstrument &) = delete;

    // The network server's side, called under the server's own instrument-wide serialisation.
    server::Response exchange(const server::Client &client, std::string_view message, Clock::time_point deadline,
                              const server::MessageSent &sent) override;
    using server::InstrumentEndpoint::exchange;
    std::uint8_t status_byte(const server::Client &client, bool message_available) override;
    void report(const server::Client &client, server::ClientEvent event) override;
    void device_clear(const server::Client &client) override;
    void client_gone(const server::Client &client) override;

    // The server side in front of this instrument, which keeps the locks and serialises whole
    // exchanges: set once, before serving.
    void attach(server::ServedInstrument &served) { served_ = &served; }
    // The exchanges of users inside the process recorded there too (as the trace logs them),
    // piece by piece as their session makes them, under each user's id and address; the network
    // clients' are recorded on their way in, in front of this endpoint. Set once, before serving.
    void capture_into(server::ExchangeCapture &capture) { capture_ = &capture; }

    // For users inside the process (a web page, say), once attached. A client of their own, with
    // an id unique among the server's clients, for the calls below.
    server::Client new_client(std::string address);
    // Runs work with the instrument held for one whole exchange, on its open VISA session (write
    // a command, read its whole answer; leave the session's attributes as they were). It waits,
    // until deadline, for an exclusive lock another client holds to end, and for an exchange under
    // way to finish. work's status tells whether the line failed (VI_ERROR_CONN_LOST or
    // VI_ERROR_IO: it is opened again at the next exchange). Its I/O goes to the trace and the
    // capture under who's id and address, as a network client's exchanges do.
    enum class Hold {
        done,       // work ran; its status is in *work_status
        locked,     // another client held the exclusive lock until the deadline
        busy,       // the line stayed taken until the deadline, or the server is stopping
        line_down,  // the instrument cannot be reached now
    };
    Hold with_instrument(const server::Client &who, Clock::time_point deadline,
                         const std::function<ViStatus(ViSession)> &work, ViStatus *work_status = nullptr);

    // The client holding the exclusive lock, if any (its address "" when it never sent a message).
    std::optional<server::Client> lock_holder() const;

    const std::string &resource() const { return line_.resource(); }

    // The clients the gateway keeps anything for (an address, an error owed).
    std::size_t clients_kept() const;

private:
    class LineHold;
    // Takes the line for one exchange; false when it stays taken until deadline.
    bool take_line(Clock::time_point deadline);
    void give_line();
    // work on the line's session, its I/O in the trace and the capture under who's name.
    ViStatus logged_work(const server::Client &who, const std::function<ViStatus(ViSession)> &work);
    void remember(const server::Client &client);
    void trace(const server::Client &client, platform::TraceDirection direction, std::string_view bytes,
               ViStatus status);

    InstrumentLine line_;
    std::shared_ptr<platform::TraceFile> trace_file_;
    std::mutex line_mutex_;
    std::condition_variable line_given_;
    bool line_taken_ = false;  // by one whole exchange
    // Errors the gateway itself owes a client (its unread answer dropped by its next message),
    // given before the instrument's own when that client reads the error queue.
    std::map<std::uint64_t, std::deque<std::string>> owed_errors_;  // under clients_mutex_
    std::optional<std::string> owed_error(const server::Client &client, std::string_view message);
    server::ServedInstrument *served_ = nullptr;
    server::ExchangeCapture *capture_ = nullptr;
    // The addresses of the clients seen lately, by id, to say who holds a lock.
    mutable std::mutex clients_mutex_;
    std::map<std::uint64_t, std::string> client_addresses_;
};

}  // namespace vqd4k18::gateway
