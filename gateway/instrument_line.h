// The one instrument the gateway owns, on a line opened through the VISA layer by any resource
// name the driver takes. One exchange at a time: the caller serialises (SharedInstrument does).
// A line that fails is closed, and opened again at the next exchange, so an instrument that was
// unplugged and comes back on the same name is served again without a restart.
#pragma once

#include "platform/visa.h"
#include "server/instrument_endpoint.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vqd4k18::gateway {

using server::Clock;

// A response with no answer bytes.
inline server::Response status_only(server::Response::Status status) {
    server::Response response;
    response.status = status;
    return response;
}

class InstrumentLine {
public:
    struct Options {
        std::string resource;
        // An answer longer than this is read away and refused: the client gets an I/O error.
        std::size_t max_answer = 64u << 20;
        // After a block's data on a stream (which has no END), the bytes the instrument sends to
        // close the answer: the first is awaited this long, and once they end in a line end, the
        // line has to stay quiet for a few characters' time more.
        std::chrono::milliseconds quiet{5};
    };

    explicit InstrumentLine(Options options);
    ~InstrumentLine();
    InstrumentLine(const InstrumentLine &) = delete;
    InstrumentLine &operator=(const InstrumentLine &) = delete;

    // Opens the line unless it is open (a network name within 2 s); false when it cannot be had
    // now.
    bool open();
    // The open VISA session (VI_NULL while the line is down). A caller that changes its
    // attributes puts them back; one whose I/O fails calls lost().
    ViSession session() const { return session_; }
    // The line failed: it is closed now and opened again when next needed.
    void lost();
    const std::string &resource() const { return options_.resource; }

    // Writes one client's message (its own line ends replaced by the instrument's carriage
    // return) and, when it holds a query, reads the answer: up to END, or on a stream up to the
    // carriage return or, when a definite-length block begins first (after a text header, as a
    // trace's), by the block's header with the bytes that close the answer. sent, when given, is
    // called once a query has gone out, before its answer is awaited.
    server::Response exchange(std::string_view message, Clock::time_point deadline,
                              const server::MessageSent &sent = {});
    // The instrument's status byte (*STB?, or the protocol's own on a message-based link).
    std::optional<std::uint8_t> status_byte(Clock::time_point deadline);
    // The device clear of a message-based link, or on a stream a lone carriage return and the
    // line read until quiet.
    void device_clear(Clock::time_point deadline);

private:
    ViStatus set_timeout_until(Clock::time_point deadline);
    ViStatus write_all(std::string_view bytes);
    ViStatus read_answer(std::string *answer, Clock::time_point deadline);
    ViStatus read_block_rest(std::string *answer, std::size_t data_end, Clock::time_point deadline);
    ViStatus read_trailer(std::string *answer, Clock::time_point deadline);
    ViStatus drop_late_bytes();
    server::Response failure(ViStatus status);

    const Options options_;
    ViSession resource_manager_ = VI_NULL;
    ViSession session_ = VI_NULL;
    bool stream_ = false;        // serial line or raw socket: no END, answers end at the CR
    bool line_was_lost_ = false;  // said once on standard error, until the line is back
    bool stale_ = false;         // a read gave up: what arrives late is not the next answer
    ViUInt32 settle_ms_ = 0;     // a stream's silence after a line end that ends an answer
};

}  // namespace vqd4k18::gateway
