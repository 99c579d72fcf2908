// One whole response read through the real VISA layer, the fuzzer's bytes being what the
// instrument sends, over a serial line and over a message-based link, into a room of the input's
// choosing: a status of the set, never a byte past the room, the bytes kept being the answer's
// own (less line ends passed over before it), the content inside them, and the session's
// time-out as it was.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "vqd4k18_ext.h"

#include <cstring>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "response_read";
constexpr ViUInt32 kTimeoutMs = 1000;  // never waited: the replayed line answers or hangs up at once

}  // namespace

void response_read(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t mode = in.byte();
    const bool serial = !(mode & 1);
    const ViUInt32 room = 1 + static_cast<ViUInt32>(in.byte()) * 16;
    Script script;
    script.pieces = piece_sizes(in.byte(), 300);
    script.hang_up_at_end = true;
    script.end_after_answer = !serial;
    script.answer = std::string(in.rest());
    const std::string answer = script.answer;
    ReplaySession s(std::move(script), serial ? VI_INTF_ASRL : VI_INTF_USB);
    viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, kTimeoutMs);

    GuardedBuffer buffer(room);
    ViUInt32 got = 0, offset = 0, length = 0;
    ViInt32 reason = 0;
    const ViStatus status = vqd4k18ext_readResponse(s.vi, buffer.data(), room, 0, &got, &reason, &offset, &length);
    FUZZ_CHECK(kName, status == VI_SUCCESS || status == VI_SUCCESS_MAX_CNT || status == VI_ERROR_CONN_LOST ||
                          status == VI_ERROR_TMO || status == VI_ERROR_IO);
    FUZZ_CHECK(kName, got <= room && offset + length <= got);
    FUZZ_CHECK(kName, (status == VI_SUCCESS) == (reason == VQD4K18EXT_READ_END));
    FUZZ_CHECK(kName, (status == VI_SUCCESS_MAX_CNT) == (reason == VQD4K18EXT_READ_COUNT));
    ViUInt32 timeout = 0;
    viGetAttribute(s.vi, VI_ATTR_TMO_VALUE, &timeout);
    FUZZ_CHECK(kName, timeout == kTimeoutMs);
    FUZZ_CHECK(kName, s.written.empty());
    // What was kept is the answer's, after nothing but line ends.
    const std::string kept(reinterpret_cast<const char *>(buffer.data()), got);
    const std::size_t at = answer.find(kept);
    FUZZ_CHECK(kName, at != std::string::npos && answer.find_first_not_of("\r\n") >= at);
}

}  // namespace vqd4k18::fuzz
