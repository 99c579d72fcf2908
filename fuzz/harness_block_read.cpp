// The definite-length block read through the real VISA layer, the fuzzer's bytes being the
// instrument's answer, in every row of the stream read (a serial line, a raw socket) and in the
// one read of message-based interfaces:
// a status of the set, the bytes received exactly as they came, a block that really is the
// announced length when the read succeeds, and the session's settings as they were.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "transfer/transfer.h"

#include <cstring>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "block_read";

struct Row {
    transfer::BlockAnswer kind;
    bool hash_anywhere;
    bool count_from_hash;
    std::size_t trailer;
};
constexpr Row kRows[] = {
    {transfer::BlockAnswer::trace, true, true, 5},
    {transfer::BlockAnswer::trace_file, true, false, 2},
    {transfer::BlockAnswer::setup, false, false, 2},
    {transfer::BlockAnswer::file, false, false, 2},
};

}  // namespace

void block_read(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t mode = in.byte();
    const Row &row = kRows[mode & 3];
    const bool socket = (mode & 8) != 0;
    const bool serial = !socket && !(mode & 4);
    const bool stream = serial || socket;
    Script script;
    script.pieces = piece_sizes(in.byte(), 300);
    // A silent line would cost every malformed answer the reader's quiet wait; the line goes
    // away after the answer instead. Time-outs are the fault matrix's.
    script.hang_up_at_end = true;
    script.end_after_answer = !stream;
    script.answer = std::string(in.rest());
    const std::string answer = script.answer;
    ReplaySession s(std::move(script), serial ? VI_INTF_ASRL : socket ? VI_INTF_TCPIP : VI_INTF_USB, socket);

    static GuardedBuffer buffer(transfer::kReceptionBufferSize);
    std::size_t received = 12345;
    ViStatus status;
    {
        transfer::BinaryTransfer binary(s.vi, 0);
        FUZZ_CHECK(kName, binary.status() == VI_SUCCESS && binary.stream() == stream);
        status = transfer::read_block_answer(s.vi, stream, row.kind, buffer.data(), &received);
    }
    FUZZ_CHECK(kName, status == VI_SUCCESS || status == VQD4K18_ERROR_INTERPRETING_RESPONSE ||
                          status == VI_ERROR_CONN_LOST || status == VI_ERROR_TMO);
    FUZZ_CHECK(kName, s.timeout() == 0);
    if (serial) FUZZ_CHECK(kName, s.end_in() == VI_ASRL_END_TERMCHAR);
    if (socket) {
        ViBoolean termchar_enabled = VI_FALSE;
        viGetAttribute(s.vi, VI_ATTR_TERMCHAR_EN, &termchar_enabled);
        FUZZ_CHECK(kName, termchar_enabled == VI_TRUE);
    }
    FUZZ_CHECK(kName, s.written.empty());
    if (status != VI_SUCCESS) {
        FUZZ_CHECK(kName, received == 0);
        return;
    }

    FUZZ_CHECK(kName, received <= transfer::kReceptionBufferSize && received <= answer.size());
    FUZZ_CHECK(kName, std::memcmp(buffer.data(), answer.data(), received) == 0);
    transfer::BlockHeader header;
    FUZZ_CHECK(kName, transfer::parse_block_header(buffer.data(), received, row.hash_anywhere, &header) ==
                          transfer::HeaderResult::ok);
    if (!stream) {
        FUZZ_CHECK(kName, header.data_at() + header.length <= received);
        return;
    }
    if (row.hash_anywhere) FUZZ_CHECK(kName, header.hash_at < 200);  // within the first read
    // A trace file's length is counted from offset 0 wherever its '#' stands; the decoder finds
    // the record by its own searches within the bytes received.
    const std::size_t lead = row.count_from_hash ? header.hash_at : 0;
    FUZZ_CHECK(kName, received == lead + 2 + header.digits + header.length + row.trailer);
    // Nothing may be left on the line: more would be a block longer than it announces. Over a
    // raw socket a trailer holding the termination character ends the answer as the instrument
    // frames it, and no read waits for more: whatever follows is dropped before the next command.
    const bool framed = socket && std::memchr(buffer.data() + received - row.trailer, '\r', row.trailer);
    if (!framed) FUZZ_CHECK(kName, received == answer.size());
}

}  // namespace vqd4k18::fuzz
