// Inside the VISA layer: what a session holds, the handle table, and the I/O helpers that the
// byte-level and formatted operations share.
#pragma once

#include "platform/guarded.h"
#include "platform/io_trace.h"
#include "platform/session_tap.h"
#include "platform/transport.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace vqd4k18::platform {

// Values a session opens with.
constexpr ViUInt32 kDefaultTimeoutMs = 2000;
constexpr ViUInt8 kDefaultTermchar = 0x0A;
constexpr std::size_t kDefaultFormattedBufferSize = 4000;

// A formatted I/O buffer: bytes [begin, end) of data are valid.
struct FormattedBuffer {
    std::unique_ptr<unsigned char[]> data;
    std::size_t capacity = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool ended = false;  // read buffer: its last fill stopped at an END indicator or termination character

    std::size_t size() const { return end - begin; }
    void clear() {
        begin = end = 0;
        ended = false;
    }
};

struct Session {
    // Set once, before the session is entered in the table.
    ViSession handle = VI_NULL;
    ViSession rm = VI_NULL;  // the resource manager that owns it; its own handle for a resource manager

    std::mutex mutex;  // one operation at a time on this session
    std::atomic<bool> closed{false};

    std::unique_ptr<Transport> transport;  // none for a resource manager
    std::string resource_name;
    ViUInt16 interface_number = 0;

    ViAttrState user_data = 0;
    ViUInt32 timeout_ms = kDefaultTimeoutMs;
    ViUInt8 termchar = kDefaultTermchar;
    bool termchar_enabled = false;
    bool send_end = true;
    bool suppress_end = false;
    ViUInt16 end_in = VI_ASRL_END_TERMCHAR;
    ViUInt16 end_out = VI_ASRL_END_NONE;
    SerialSettings serial = kOpeningSerialSettings;
    NetworkEndpoint network;  // TCPIP sessions only
    SocketOptions socket_options;
    // VISA's own defaults: the read buffer keeps what a viScanf leaves, the write buffer leaves when full.
    ViUInt16 read_buffer_mode = VI_FLUSH_DISABLE;
    ViUInt16 write_buffer_mode = VI_FLUSH_WHEN_FULL;

    // Input that arrived past where a read stopped, kept for the next read.
    std::vector<unsigned char> pending;
    std::size_t pending_begin = 0;
    bool pending_end = false;  // the last pending byte carries the transport's END indicator
    // The last read stopped before its message ended (count reached, or timed out): what is left
    // of that message, or arrives late, is stale once the next message is written.
    bool unfinished_read = false;

    FormattedBuffer write_buffer;  // one spare byte past capacity for an appended termination character
    FormattedBuffer read_buffer;
    std::vector<unsigned char> write_scratch;  // viWrite with a termination character appended

    std::unique_ptr<SessionTrace> trace;    // null unless the I/O trace was on when the session opened
    std::unique_ptr<SessionTrace> capture;  // null unless the capture was on when the session opened
    SessionTap tap;                         // empty unless set_session_tap gave one

    bool logged() const { return trace || capture || tap; }
    void log(TraceDirection direction, const unsigned char *data, std::size_t count, ViStatus status) {
        if (trace) trace->log(handle, direction, data, count, status);
        if (capture) capture->log(handle, direction, data, count, status);
        if (tap) tap(direction, data, count, status);
    }

    bool is_resource_manager() const { return !transport; }
    bool is_serial() const { return transport && transport->interface_type() == VI_INTF_ASRL; }
    bool is_tcpip() const { return transport && transport->interface_type() == VI_INTF_TCPIP; }
    bool is_socket() const { return is_tcpip() && network.socket; }
    std::size_t pending_size() const { return pending.size() - pending_begin; }
    void clear_pending() {
        pending.clear();
        pending_begin = 0;
        pending_end = false;
    }
};

// VI_ATTR_TMO_VALUE as milliseconds to wait, negative for no limit.
inline std::int64_t timeout_ms_of(ViUInt32 attribute) {
    return attribute == VI_TMO_INFINITE ? -1 : static_cast<std::int64_t>(attribute);
}

// The open session or resource manager behind a handle, or null.
std::shared_ptr<Session> find_session(ViObject handle);

// Runs op(Session &) with the session locked. The table lock is not held meanwhile, so sessions on
// different handles work concurrently. allow_rm: whether a resource manager may take the operation.
template <class Operation>
ViStatus with_session(ViObject handle, bool allow_rm, Operation &&op) noexcept {
    return guarded([&]() -> ViStatus {
        const std::shared_ptr<Session> session = find_session(handle);
        if (!session) return VI_ERROR_INV_OBJECT;
        if (session->is_resource_manager() && !allow_rm) return VI_ERROR_NSUP_OPER;
        const std::lock_guard<std::mutex> lock(session->mutex);
        if (session->closed) return VI_ERROR_INV_OBJECT;
        return op(*session);
    });
}

// Reads by the VISA end-of-read rules into dst[0..count); *got receives the bytes stored, failures too.
ViStatus read_message(Session &session, unsigned char *dst, std::size_t count, std::size_t *got);
// The same, waiting at most timeout_ms (negative: no limit) in place of the session's time-out.
ViStatus read_message(Session &session, unsigned char *dst, std::size_t count, std::size_t *got,
                      std::int64_t timeout_ms);

// Sends data[0..count) with every byte or fails; end: the transport's END goes with the last byte.
// Before a new message leaves, input left over from an unfinished read is dropped, so a late or
// over-long answer is not taken for the answer to the next query.
ViStatus send_message(Session &session, const unsigned char *data, std::size_t count, bool end);

// Whether the end of a message gets the termination character appended (VI_ATTR_ASRL_END_OUT).
bool appends_termchar(const Session &session);

// Sends what the formatted write buffer holds and empties it; end: this ends a message.
// An empty buffer sends nothing.
ViStatus flush_write_buffer(Session &session, bool end);

// Sizes a formatted buffer; false when the memory cannot be had (the buffer is then unchanged).
bool resize_formatted_buffer(FormattedBuffer &buffer, std::size_t capacity, std::size_t spare);

}  // namespace vqd4k18::platform
