// Extensions for raw conversations with the instrument: device clear, binary-safe writes and
// reads, and an answer read as one definite-length block by its header.
#include "transfer/transfer.h"
#include "vqd4k18_ext.h"

#include <algorithm>
#include <chrono>

namespace vqd4k18::transfer {

namespace {

using Clock = std::chrono::steady_clock;

// A line that stays silent this long has nothing more of the answer on its way.
constexpr ViUInt32 kQuietMs = 20;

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
// message-based link).
ViStatus drain_until_quiet(ViSession vi, bool until_end) {
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(drain_bound(vi)).count();
    return drain_answer(vi, kQuietMs, static_cast<ViUInt32>(bound), until_end);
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

// One response message, its blocks read by their lengths; see vqd4k18ext_readResponse.
class ResponseReader {
public:
    // held: bytes of the response already in buffer from a read that timed out.
    ResponseReader(ViSession vi, unsigned char *buffer, std::size_t size, std::size_t held)
        : vi_(vi), buffer_(buffer), size_(size), have_(held) {}

    // Where the answer's content lies: the data of a block that is the whole answer, else the
    // bytes less the line end that follows the last block.
    void content(std::size_t *offset, std::size_t *length) const {
        if (whole_block_) {
            *offset = std::min(whole_data_at_, have_);
            *length = std::min(whole_length_, have_ - *offset);
            return;
        }
        std::size_t begin = 0, end = have_;
        while (begin < have_ && (buffer_[begin] == '\r' || buffer_[begin] == '\n')) ++begin;
        while (end > std::max(block_end_, begin) && (buffer_[end - 1] == '\r' || buffer_[end - 1] == '\n')) --end;
        *offset = begin;
        *length = end - begin;
    }

    ViStatus read(std::size_t *got, ViInt32 *reason) {
        ViUInt32 timeout_ms = 0;
        ViStatus status = viGetAttribute(vi_, VI_ATTR_TMO_VALUE, &timeout_ms);
        if (status < VI_SUCCESS) return status;
        // Each read waits no longer than what is left of the whole read's time.
        AttributeGuard<ViUInt32> timeout(vi_, VI_ATTR_TMO_VALUE, timeout_ms);
        const bool unlimited = timeout_ms == VI_TMO_INFINITE;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout_ms);
        bool stream = false;
        {
            BinaryTransfer probe(vi_, 0);
            stream = probe.stream();
        }
        // The scan of what is held says where a resumed read stands.
        bool ended = scan(stream);
        bool tried = false;
        while (!ended) {
            if (have_ == size_) {
                *reason = VQD4K18EXT_READ_COUNT;
                *got = have_;
                drain_until_quiet(vi_, !stream);
                return VI_SUCCESS_MAX_CNT;
            }
            if (!unlimited) {
                // The first read is made even with no time left: a time-out of 0 takes what has come.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0 && tried) return timed_out(got, reason);
                viSetAttribute(vi_, VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(left > 0 ? left : 0));
            }
            tried = true;
            const bool in_block = scanned_ < block_end_;
            const std::size_t want = in_block ? std::min(block_end_, size_) - have_ : size_ - have_;
            ViUInt32 piece = 0;
            if (in_block && stream) {
                BinaryTransfer binary(vi_, 0);
                status = viRead(vi_, buffer_ + have_, static_cast<ViUInt32>(want), &piece);
            } else {
                status = viRead(vi_, buffer_ + have_, static_cast<ViUInt32>(want), &piece);
            }
            have_ += piece;
            if (status == VI_ERROR_TMO) return timed_out(got, reason);
            if (status < VI_SUCCESS) {
                *got = have_;
                *reason = VQD4K18EXT_READ_FAILED;
                return status;
            }
            ended = scan(stream) || (!stream && status != VI_SUCCESS_MAX_CNT);
            // Line ends alone are what an earlier block answer sent after its own (a trace's
            // further line ends), not an answer: passed over.
            if (ended && only_line_ends()) {
                have_ = scanned_ = block_end_ = 0;
                ended = false;
            }
        }
        *got = have_;
        *reason = VQD4K18EXT_READ_END;
        return VI_SUCCESS;
    }

private:
    ViStatus timed_out(std::size_t *got, ViInt32 *reason) {
        *got = have_;
        *reason = VQD4K18EXT_READ_TIMEOUT;
        return VI_ERROR_TMO;
    }

    bool only_line_ends() const {
        for (std::size_t i = 0; i < have_; ++i)
            if (buffer_[i] != '\r' && buffer_[i] != '\n') return false;
        return true;
    }

    // Moves through the bytes received; true at the carriage return that ends the message.
    bool scan(bool stream) {
        while (scanned_ < have_) {
            if (scanned_ < block_end_) {
                scanned_ = std::min(block_end_, have_);
                continue;
            }
            const unsigned char c = buffer_[scanned_];
            const bool unit_start = scanned_ == 0 || buffer_[scanned_ - 1] == ';' || buffer_[scanned_ - 1] == ',';
            if (c == '#' && unit_start) {
                BlockHeader header{};
                const HeaderResult result = parse_block_header(buffer_ + scanned_, have_ - scanned_, false, &header);
                if (result == HeaderResult::incomplete) return false;  // the rest of the header is on its way
                if (result == HeaderResult::ok) {
                    if (scanned_ == 0) {
                        whole_block_ = true;
                        whole_data_at_ = header.data_at();
                        whole_length_ = header.length;
                    }
                    block_end_ = scanned_ + header.data_at() + header.length;
                    scanned_ += header.data_at();
                    continue;
                }
            }
            ++scanned_;
            if (c == '\r' && stream) return true;
        }
        return false;
    }

    ViSession vi_;
    unsigned char *buffer_;
    std::size_t size_;
    std::size_t have_, scanned_ = 0, block_end_ = 0;
    bool whole_block_ = false;  // the answer is one block
    std::size_t whole_data_at_ = 0, whole_length_ = 0;
};

}  // namespace

}  // namespace vqd4k18::transfer

ViStatus vqd4k18ext_clear(ViSession instrSession) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded_session(instrSession, [&] {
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
    return vqd4k18::guarded_session(instrSession, [&] {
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
    return vqd4k18::guarded_session(instrSession, [&] {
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
    return vqd4k18::guarded_session(instrSession, [&] {
        if (!length) return VI_ERROR_PARAMETER4;
        *length = 0;
        if (!buffer && bufferSize > 0) return VI_ERROR_PARAMETER2;
        return vqd4k18::transfer::read_block(instrSession, buffer, bufferSize, length);
    });
}

ViStatus vqd4k18ext_readResponse(ViSession instrSession, ViByte buffer[], ViUInt32 bufferSize, ViUInt32 resumeFrom,
                                 ViUInt32 *got, ViInt32 *stopReason, ViUInt32 *dataOffset, ViUInt32 *dataLength) {
    return vqd4k18::guarded_session(instrSession, [&] {
        ViInt32 reason = VQD4K18EXT_READ_FAILED;
        if (stopReason) *stopReason = reason;
        if (!got) return VI_ERROR_PARAMETER5;
        *got = 0;
        if (!buffer || bufferSize == 0) return VI_ERROR_PARAMETER2;
        if (resumeFrom > bufferSize) return VI_ERROR_PARAMETER4;
        if (dataOffset) *dataOffset = 0;
        if (dataLength) *dataLength = 0;
        std::size_t count = 0, offset = 0, length = 0;
        vqd4k18::transfer::ResponseReader reader(instrSession, buffer, bufferSize, resumeFrom);
        const ViStatus status = reader.read(&count, &reason);
        reader.content(&offset, &length);
        *got = static_cast<ViUInt32>(count);
        if (stopReason) *stopReason = reason;
        if (dataOffset) *dataOffset = static_cast<ViUInt32>(offset);
        if (dataLength) *dataLength = static_cast<ViUInt32>(length);
        return status;
    });
}
