// Extensions for raw conversations with the instrument: device clear, binary-safe writes and
// reads, and an answer read as one definite-length block by its header.
#include "transfer/transfer.h"
#include "vqd4k18_ext.h"

#include <chrono>

namespace vqd4k18::transfer {

namespace {

using Clock = std::chrono::steady_clock;

// A line that stays silent this long has nothing more of the answer on its way.
constexpr ViUInt32 kQuietMs = 20;
constexpr std::size_t kDrainPiece = 4096;

ViInt32 stop_reason_of(ViStatus status) {
    if (status == VI_SUCCESS_MAX_CNT) return VQD4K18EXT_READ_COUNT;
    if (status == VI_ERROR_TMO) return VQD4K18EXT_READ_TIMEOUT;
    if (status < VI_SUCCESS) return VQD4K18EXT_READ_FAILED;
    return VQD4K18EXT_READ_END;
}

// The session's time-out as a bound on a whole drain, at least one quiet window.
Clock::duration drain_bound(ViSession vi) {
    ViUInt32 timeout_ms = 0;
    if (viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout_ms) < VI_SUCCESS || timeout_ms == VI_TMO_INFINITE)
        timeout_ms = transfer_timeout_ms();
    return std::chrono::milliseconds(timeout_ms < kQuietMs ? kQuietMs : timeout_ms);
}

// Reads what the line holds until it stays quiet for kQuietMs or the message ends (END, on a
// message-based link) -- bounded by time, not by a byte count, since a broken peer may never stop.
ViStatus drain_until_quiet(ViSession vi, bool until_end) {
    AttributeGuard<ViUInt32> quiet(vi, VI_ATTR_TMO_VALUE, kQuietMs);
    if (quiet.status() < VI_SUCCESS) return quiet.status();
    const Clock::time_point deadline = Clock::now() + drain_bound(vi);
    unsigned char piece[kDrainPiece];
    while (Clock::now() < deadline) {
        ViUInt32 got = 0;
        const ViStatus status = viRead(vi, piece, sizeof piece, &got);
        if (status == VI_ERROR_TMO) return VI_SUCCESS;
        if (status < VI_SUCCESS) return status;
        if (until_end && status != VI_SUCCESS_MAX_CNT) return VI_SUCCESS;
    }
    return VI_ERROR_TMO;
}

// Exactly count bytes in binary mode; *got what arrived. An answer that ends before count
// (END or a message-based read that stops) is short: VQD4K18_ERROR_INTERPRETING_RESPONSE.
ViStatus read_exactly(ViSession vi, unsigned char *dst, std::size_t count, std::size_t *got, bool *ended) {
    *got = 0;
    *ended = false;
    while (*got < count) {
        ViUInt32 piece = 0;
        const ViStatus status = viRead(vi, dst + *got, static_cast<ViUInt32>(count - *got), &piece);
        *got += piece;
        if (status < VI_SUCCESS) return status;
        if (status != VI_SUCCESS_MAX_CNT) {
            *ended = true;
            if (*got < count) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
        }
    }
    return VI_SUCCESS;
}

// After a refused or cut block the rest of the answer would be taken for the next one.
ViStatus refused(ViSession vi, ViStatus status) {
    if (status != VI_ERROR_CONN_LOST) drain_until_quiet(vi, false);
    return status;
}

ViStatus read_block(ViSession vi, unsigned char *buffer, ViUInt32 size, ViUInt32 *length) {
    BinaryTransfer binary(vi, 0);
    if (binary.status() < VI_SUCCESS) return binary.status();
    // '#', the digit count and at most nine length digits.
    unsigned char header_bytes[11];
    std::size_t have = 0;
    bool ended = false;
    ViStatus status = read_exactly(vi, header_bytes, 2, &have, &ended);
    if (status < VI_SUCCESS) return refused(vi, status);
    BlockHeader header{};
    HeaderResult parsed = parse_block_header(header_bytes, have, false, &header);
    if (parsed != HeaderResult::incomplete || ended) return refused(vi, VQD4K18_ERROR_INTERPRETING_RESPONSE);
    std::size_t digits_read = 0;
    status = read_exactly(vi, header_bytes + have, header.digits, &digits_read, &ended);
    if (status < VI_SUCCESS) return refused(vi, status);
    have += digits_read;
    if (parse_block_header(header_bytes, have, false, &header) != HeaderResult::ok)
        return refused(vi, VQD4K18_ERROR_INTERPRETING_RESPONSE);
    *length = header.length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ViUInt32>(header.length);
    if (header.length > size) return refused(vi, VQD4K18_ERROR_INTERPRETING_RESPONSE);
    if (ended && header.length > 0) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    std::size_t data_read = 0;
    status = read_exactly(vi, buffer, header.length, &data_read, &ended);
    if (status < VI_SUCCESS) return refused(vi, status);
    // The bytes that close the answer; a message that ended with the data has none.
    if (!ended && (status = drain_until_quiet(vi, !binary.stream())) < VI_SUCCESS) return status;
    return binary.end();
}

}  // namespace

}  // namespace vqd4k18::transfer

ViStatus vqd4k18ext_clear(ViSession instrSession) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded([&] {
        ViStatus status = viClear(instrSession);
        if (status < VI_SUCCESS) return status;
        BinaryTransfer binary(instrSession, 0);
        if (binary.status() < VI_SUCCESS) return binary.status();
        if (!binary.stream()) return binary.end();
        // Without a device clear of its own, a stream ends what half arrived and drops what waits.
        if ((status = vqd4k18::write_literal(instrSession, "\r")) < VI_SUCCESS) return status;
        if ((status = drain_until_quiet(instrSession, false)) < VI_SUCCESS) return status;
        return binary.end();
    });
}

ViStatus vqd4k18ext_write(ViSession instrSession, const ViByte data[], ViUInt32 count, ViUInt32 *written) {
    return vqd4k18::guarded([&] {
        ViUInt32 sent = 0;
        if (written) *written = 0;
        if (!data && count > 0) return VI_ERROR_PARAMETER2;
        const ViStatus status = viWrite(instrSession, const_cast<ViBuf>(data), count, &sent);
        if (written) *written = sent;
        return status;
    });
}

ViStatus vqd4k18ext_read(ViSession instrSession, ViByte buffer[], ViUInt32 count, ViBoolean binary, ViUInt32 *got,
                         ViInt32 *stopReason) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded([&] {
        if (stopReason) *stopReason = VQD4K18EXT_READ_FAILED;
        if (!got) return VI_ERROR_PARAMETER5;
        *got = 0;
        if (!buffer || count == 0) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViBooleanRange(binary)) return VI_ERROR_PARAMETER4;
        ViStatus status = VI_SUCCESS;
        if (binary) {
            BinaryTransfer mode(instrSession, 0);
            if (mode.status() < VI_SUCCESS) return mode.status();
            status = viRead(instrSession, buffer, count, got);
            const ViStatus restored = mode.end();
            if (status >= VI_SUCCESS && restored < VI_SUCCESS) return restored;
        } else {
            status = viRead(instrSession, buffer, count, got);
        }
        if (stopReason) *stopReason = stop_reason_of(status);
        return status;
    });
}

ViStatus vqd4k18ext_readBlock(ViSession instrSession, ViByte buffer[], ViUInt32 bufferSize, ViUInt32 *length) {
    return vqd4k18::guarded([&] {
        if (!length) return VI_ERROR_PARAMETER4;
        *length = 0;
        if (!buffer && bufferSize > 0) return VI_ERROR_PARAMETER2;
        return vqd4k18::transfer::read_block(instrSession, buffer, bufferSize, length);
    });
}
