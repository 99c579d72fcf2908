// Reading an answer that holds one definite-length block: its header, then exactly its length,
// over a stream or a message-based transport.
#include "transfer/transfer.h"

#include <cstring>

namespace vqd4k18::transfer {

namespace {

// How each kind of answer is read over a stream (a serial line, a raw socket), where a read ends
// only at its count.
struct BlockRow {
    std::size_t first_read;   // bytes of the first read; 0: the header is read on its own first
    bool hash_anywhere;       // the first '#' of the first read, or '#' at offset 0 only
    bool count_from_hash;     // the bytes before the '#' belong to the answer's length
    std::size_t trailer;      // bytes the instrument sends after the block
};

constexpr BlockRow kRows[] = {
    {200, true, true, 5},    // trace
    {200, true, false, 2},   // trace_file
    {200, false, false, 2},  // setup
    {0, false, false, 2},    // file
};
static_assert(sizeof kRows / sizeof kRows[0] == static_cast<std::size_t>(BlockAnswer::file) + 1);

constexpr std::size_t kHeaderLead = 2;  // '#' and the digit count
constexpr unsigned char kAnswerEnd = '\r';  // the termination character of the instrument's answers

const BlockRow &row_of(BlockAnswer kind) { return kRows[static_cast<std::size_t>(kind)]; }

// Exactly count bytes, or the status of the read that fell short (a positive status with fewer
// bytes means the read ended early: the block is short).
ViStatus read_exactly(ViSession vi, unsigned char *dst, std::size_t count, bool *short_read) {
    *short_read = false;
    if (count == 0) return VI_SUCCESS;
    ViUInt32 got = 0;
    const ViStatus status = read_answer(vi, dst, static_cast<ViUInt32>(count), &got);
    if (status >= VI_SUCCESS && got != count) *short_read = true;
    return status;
}

// After a malformed block the rest of the answer would be taken for the next one.
ViStatus malformed(ViSession vi) {
    drain_answer(vi);
    return VQD4K18_ERROR_INTERPRETING_RESPONSE;
}

// Whether bytes already wait past the end of a block: it was longer than it announced. A serial
// line tells how many wait. Elsewhere, trailing bytes that hold the termination character end
// the answer as the instrument frames it, and nothing is asked; otherwise a read that waits for
// nothing finds out, and the byte it takes would be discarded with the rest anyway. (Bytes past
// a framed answer are dropped before the next command all the same: the read ended at its count.)
bool more_bytes_waiting(ViSession vi, const unsigned char *trailer, std::size_t trailer_size) {
    ViUInt32 waiting = 0;
    if (viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &waiting) >= VI_SUCCESS) return waiting > 0;
    if (std::memchr(trailer, kAnswerEnd, trailer_size)) return false;
    AttributeGuard<ViUInt32> immediate(vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE);
    if (immediate.status() < VI_SUCCESS) return false;
    unsigned char byte = 0;
    ViUInt32 got = 0;
    viRead(vi, &byte, 1, &got);
    return got > 0;
}

ViStatus read_stream(ViSession vi, const BlockRow &row, unsigned char *buffer, std::size_t *received) {
    bool short_read = false;
    BlockHeader header{};
    std::size_t have = 0;
    ViStatus status = VI_SUCCESS;

    if (row.first_read == 0) {
        // The header alone first, so a small file is not waited for past its end.
        status = read_exactly(vi, buffer, kHeaderLead, &short_read);
        if (status < VI_SUCCESS) return status;
        if (short_read) return malformed(vi);
        have = kHeaderLead;
        const HeaderResult lead = parse_block_header(buffer, have, false, &header);
        if (lead != HeaderResult::incomplete) return malformed(vi);
        status = read_exactly(vi, buffer + have, header.digits, &short_read);
        if (status < VI_SUCCESS) return status;
        if (short_read) return malformed(vi);
        have += header.digits;
    } else {
        status = read_exactly(vi, buffer, row.first_read, &short_read);
        if (status < VI_SUCCESS) return status;
        if (short_read) return malformed(vi);
        have = row.first_read;
    }
    if (parse_block_header(buffer, have, row.hash_anywhere, &header) != HeaderResult::ok)
        return malformed(vi);

    const std::size_t lead = row.count_from_hash ? header.hash_at : 0;
    const std::size_t total = lead + kHeaderLead + header.digits + header.length + row.trailer;
    if (total > kReceptionBufferSize || total < have) return malformed(vi);

    status = read_exactly(vi, buffer + have, total - have, &short_read);
    if (status < VI_SUCCESS) return status;
    if (short_read) return malformed(vi);
    if (more_bytes_waiting(vi, buffer + total - row.trailer, row.trailer)) return malformed(vi);
    *received = total;
    return VI_SUCCESS;
}

// Other interfaces end a read with the end of the message: one read, then the checks.
ViStatus read_whole(ViSession vi, const BlockRow &row, unsigned char *buffer, std::size_t *received) {
    ViUInt32 got = 0;
    const ViStatus status = read_answer(vi, buffer, static_cast<ViUInt32>(kReceptionBufferSize), &got);
    if (status < VI_SUCCESS) return status;
    if (status == VI_SUCCESS_MAX_CNT) return malformed(vi);  // longer than the buffer
    BlockHeader header{};
    // The message holds the block and its trailer, no more: a block longer or shorter than it
    // announces is refused, as over a stream.
    if (parse_block_header(buffer, got, row.hash_anywhere, &header) != HeaderResult::ok ||
        header.data_at() + header.length + row.trailer != got)
        return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    *received = got;
    return VI_SUCCESS;
}

}  // namespace

HeaderResult parse_block_header(const unsigned char *bytes, std::size_t count, bool hash_anywhere,
                                BlockHeader *header) {
    std::size_t at = 0;
    if (hash_anywhere) {
        while (at < count && bytes[at] != '#') ++at;
    }
    if (at >= count) return count == 0 ? HeaderResult::incomplete : HeaderResult::missing_hash;
    if (bytes[at] != '#') return HeaderResult::missing_hash;
    if (at + 1 >= count) return HeaderResult::incomplete;
    const unsigned char digits = bytes[at + 1];
    // '0' would be the indefinite form, which has no length to read by.
    if (digits < '1' || digits > '9') return HeaderResult::bad_digit_count;
    header->hash_at = at;
    header->digits = static_cast<std::size_t>(digits - '0');
    const std::size_t first = at + kHeaderLead;
    if (first + header->digits > count) return HeaderResult::incomplete;
    std::size_t length = 0;
    for (std::size_t i = first; i < first + header->digits; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return HeaderResult::bad_length;
        length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
    }
    header->length = length;
    return HeaderResult::ok;
}

std::size_t whole_block_size(const unsigned char *buffer, std::size_t received, BlockHeader *header) {
    if (parse_block_header(buffer, received, false, header) != HeaderResult::ok) return 0;
    const std::size_t size = header->data_at() + header->length;
    return size <= received ? size : 0;
}

ViStatus read_block_answer(ViSession vi, bool stream, BlockAnswer kind, unsigned char *buffer,
                           std::size_t *received) {
    *received = 0;
    const BlockRow &row = row_of(kind);
    return stream ? read_stream(vi, row, buffer, received) : read_whole(vi, row, buffer, received);
}

// Only what differs from what the transfer needs is changed, and so put back.
BinaryTransfer::BinaryTransfer(ViSession vi, ViUInt32 timeout_ms) : vi_(vi) {
    if (timeout_ms != 0) {
        const bool known = viGetAttribute(vi, VI_ATTR_TMO_VALUE, &previous_timeout_) >= VI_SUCCESS;
        if (!known || previous_timeout_ != timeout_ms) {
            timeout_changed_ = known;
            status_ = viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout_ms);
            if (status_ < VI_SUCCESS) return;
        }
    }
    const SessionKind kind = session_kind(vi);
    serial_ = kind == SessionKind::serial;
    socket_ = kind == SessionKind::raw_socket;
    if (serial_) {
        if (viGetAttribute(vi, VI_ATTR_ASRL_END_IN, &previous_end_in_) < VI_SUCCESS)
            previous_end_in_ = VI_ASRL_END_TERMCHAR;
        if (previous_end_in_ == VI_ASRL_END_NONE) return;
        end_in_changed_ = true;
        status_ = viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    } else if (socket_) {
        if (viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &previous_termchar_enabled_) < VI_SUCCESS)
            previous_termchar_enabled_ = VI_TRUE;
        if (previous_termchar_enabled_ == VI_FALSE) return;
        termchar_changed_ = true;
        status_ = viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    }
}

BinaryTransfer::~BinaryTransfer() { end(); }

ViStatus BinaryTransfer::end() {
    ViStatus status = VI_SUCCESS;
    if (end_in_changed_) {
        end_in_changed_ = false;
        status = viSetAttribute(vi_, VI_ATTR_ASRL_END_IN, previous_end_in_);
    }
    if (termchar_changed_) {
        termchar_changed_ = false;
        status = viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, previous_termchar_enabled_);
    }
    if (timeout_changed_) {
        timeout_changed_ = false;
        const ViStatus restored = viSetAttribute(vi_, VI_ATTR_TMO_VALUE, previous_timeout_);
        if (status >= VI_SUCCESS) status = restored;
    }
    return status;
}

}  // namespace vqd4k18::transfer
