// viRead and viWrite. The VISA rules of when a read ends are written here once, above every
// transport; a transport only moves bytes.
#include "platform/deadline.h"
#include "platform/visa_session.h"

#include <cstring>
#include <vector>

namespace vqd4k18::platform {
namespace {

// What ends a read on this session, taken from its attributes when the read starts.
struct EndRules {
    bool scan_termchar;
    unsigned char termchar;
    ViStatus at_termchar;  // the status of a read that stops at the termination character
    bool transport_end;    // the transport's END indicator ends the read
};

EndRules end_rules(const Session &session) {
    // VPP-4.3: on a serial session VI_ATTR_ASRL_END_IN = VI_ASRL_END_TERMCHAR makes the termination
    // character the END indicator, whatever VI_ATTR_TERMCHAR_EN says; VI_ATTR_SUPPRESS_END_EN
    // keeps END from ending reads.
    const bool termchar_is_end =
        session.is_serial() && session.end_in == VI_ASRL_END_TERMCHAR && !session.suppress_end;
    EndRules rules{};
    rules.scan_termchar = termchar_is_end || session.termchar_enabled;
    rules.termchar = session.termchar;
    // VPP-4.3: END takes precedence; the termination character alone gives VI_SUCCESS_TERM_CHAR.
    rules.at_termchar = termchar_is_end ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR;
    rules.transport_end = !session.suppress_end;
    return rules;
}

// Where a read stops within the next bytes src[0..count).
struct Stop {
    std::size_t taken;  // bytes that belong to this read
    bool ends;
    ViStatus status;
};

Stop find_stop(const EndRules &rules, const unsigned char *src, std::size_t count, bool end_on_last) {
    if (rules.scan_termchar) {
        if (const void *hit = std::memchr(src, rules.termchar, count)) {
            // VPP-4.3: the termination character ends the read and is part of the data.
            const auto taken = static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - src) + 1;
            return {taken, true, rules.at_termchar};
        }
    }
    // VPP-4.3: the END indicator on the last byte ends the read with VI_SUCCESS.
    if (end_on_last && count > 0 && rules.transport_end) return {count, true, VI_SUCCESS};
    return {count, false, VI_SUCCESS};
}

ViStatus read_until_stop(Session &session, unsigned char *dst, std::size_t count, std::size_t *got,
                         std::int64_t timeout_ms);

}  // namespace

ViStatus read_message(Session &session, unsigned char *dst, std::size_t count, std::size_t *got) {
    return read_message(session, dst, count, got, timeout_ms_of(session.timeout_ms));
}

ViStatus read_message(Session &session, unsigned char *dst, std::size_t count, std::size_t *got,
                      std::int64_t timeout_ms) {
    *got = 0;
    if (count == 0) return VI_SUCCESS_MAX_CNT;
    const ViStatus status = read_until_stop(session, dst, count, got, timeout_ms);
    session.unfinished_read = status != VI_SUCCESS && status != VI_SUCCESS_TERM_CHAR;
    session.log(TraceDirection::read, dst, *got, status);
    return status;
}

namespace {

constexpr std::size_t kDiscardReadSize = 64 * 1024;
constexpr int kDiscardReads = 8;

void discard_stale_input(Session &session) {
    if (!session.unfinished_read) return;
    session.unfinished_read = false;
    if (session.logged() && session.pending_size() > 0)
        session.log(TraceDirection::dropped, session.pending.data() + session.pending_begin, session.pending_size(),
                    VI_SUCCESS);
    session.clear_pending();
    session.read_buffer.clear();
    // In large reads: over VXI-11 each read is a call. Bounded, so that a line that never stops
    // talking cannot hold the write back for ever.
    std::vector<unsigned char> scratch(kDiscardReadSize);
    for (int reads = 0; reads < kDiscardReads; ++reads) {
        std::size_t received = 0;
        bool end = false;
        if (session.transport->read_some(scratch.data(), scratch.size(), 0, &received, &end) < VI_SUCCESS ||
            received == 0)
            return;
        session.log(TraceDirection::dropped, scratch.data(), received, VI_SUCCESS);
    }
}

}  // namespace

ViStatus send_message(Session &session, const unsigned char *data, std::size_t count, bool end) {
    discard_stale_input(session);
    const ViStatus status = session.transport->write_all(data, count, end);
    session.log(TraceDirection::write, data, count, status);
    return status;
}

namespace {

ViStatus read_until_stop(Session &session, unsigned char *dst, std::size_t count, std::size_t *got,
                         std::int64_t timeout_ms) {
    const EndRules rules = end_rules(session);

    // Bytes kept from an earlier read come first.
    if (session.pending_size() > 0) {
        const std::size_t available = session.pending_size();
        const std::size_t offered = available < count ? available : count;
        const unsigned char *src = session.pending.data() + session.pending_begin;
        const Stop stop = find_stop(rules, src, offered, session.pending_end && offered == available);
        std::memcpy(dst, src, stop.taken);
        *got = stop.taken;
        session.pending_begin += stop.taken;
        if (session.pending_size() == 0) session.clear_pending();
        if (stop.ends) return stop.status;
    }

    // VPP-4.3: the time-out covers the whole call.
    const Deadline deadline(timeout_ms);
    for (;;) {
        // VPP-4.3: a read that fills the requested count ends with VI_SUCCESS_MAX_CNT.
        if (*got == count) return VI_SUCCESS_MAX_CNT;
        // Straight into the caller's buffer: a large binary read costs one copy, by the kernel.
        std::size_t received = 0;
        bool end = false;
        const ViStatus status =
            session.transport->read_some(dst + *got, count - *got, deadline.remaining_ms(), &received, &end);
        if (status == VI_ERROR_TMO) {
            // VPP-4.3: the time-out ends the read with VI_ERROR_TMO; what arrived is still reported.
            if (deadline.passed()) return VI_ERROR_TMO;
            continue;  // an early wake-up: wait out the rest
        }
        if (status < VI_SUCCESS) return status;
        // VPP-4.3: a message may be empty; its END alone ends the read.
        if (received == 0 && end && rules.transport_end) return VI_SUCCESS;
        const Stop stop = find_stop(rules, dst + *got, received, end);
        if (stop.taken < received) {
            // Bytes past where the read stops are kept for the next read, never dropped.
            session.pending.assign(dst + *got + stop.taken, dst + *got + received);
            session.pending_begin = 0;
            session.pending_end = end;
        }
        *got += stop.taken;
        if (stop.ends) return stop.status;
    }
}

}  // namespace

bool appends_termchar(const Session &session) {
    return session.is_serial() && session.end_out == VI_ASRL_END_TERMCHAR && session.send_end;
}

}  // namespace vqd4k18::platform

using namespace vqd4k18::platform;

ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    if (retCount) *retCount = 0;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    return with_session(vi, false, [&](Session &session) {
        std::size_t got = 0;
        const ViStatus status = read_message(session, buf, count, &got);
        if (retCount) *retCount = static_cast<ViUInt32>(got);
        return status;
    });
}

ViStatus viWrite(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    if (retCount) *retCount = 0;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    return with_session(vi, false, [&](Session &session) {
        const unsigned char *data = buf;
        std::size_t size = count;
        if (appends_termchar(session)) {
            // The termination character leaves with the data, in the same system call.
            session.write_scratch.assign(buf, buf + count);
            session.write_scratch.push_back(session.termchar);
            data = session.write_scratch.data();
            size = session.write_scratch.size();
        }
        const ViStatus status = size > 0 ? send_message(session, data, size, session.send_end) : VI_SUCCESS;
        if (status >= VI_SUCCESS && retCount) *retCount = count;
        return status;
    });
}

ViStatus viClear(ViSession vi) {
    return with_session(vi, false, [&](Session &session) {
        // VPP-4.3: the session's buffers are emptied along with the device's.
        session.clear_pending();
        session.unfinished_read = false;
        session.read_buffer.clear();
        session.write_buffer.clear();
        return session.transport->clear();
    });
}

ViStatus viReadSTB(ViSession vi, ViUInt16 *status) {
    if (!status) return VI_ERROR_USER_BUF;
    return with_session(vi, false, [&](Session &session) { return session.transport->read_status_byte(status); });
}
