// The command writer: one command formatted into a buffer of its own and written whole, or not
// at all; and the read of one answer.
#include "core/driver.h"
#include "platform/runtime.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>

namespace vqd4k18 {

ViStatus write_command(ViSession vi, const char *tmpl, ...) {
    char buffer[kCommandBufferSize];
    std::size_t length = 0;
    va_list args;
    va_start(args, tmpl);
    const bool fits = rt::vformat(buffer, sizeof buffer, &length, tmpl, args);
    va_end(args);
    if (!fits) return VI_ERROR_SYSTEM_ERROR;
    ViUInt32 written = 0;
    return viWrite(vi, reinterpret_cast<ViBuf>(buffer), static_cast<ViUInt32>(length), &written);
}

SessionKind interface_kind(ViSession vi) {
    ViUInt16 interface_type = 0;
    // A session that cannot tell is read as a message-based one.
    if (viGetAttribute(vi, VI_ATTR_INTF_TYPE, &interface_type) < VI_SUCCESS) return SessionKind::message;
    if (interface_type == VI_INTF_ASRL) return SessionKind::serial;
    char resource_class[256] = {};
    return interface_type == VI_INTF_TCPIP && viGetAttribute(vi, VI_ATTR_RSRC_CLASS, resource_class) >= VI_SUCCESS &&
                   std::strcmp(resource_class, "SOCKET") == 0
               ? SessionKind::raw_socket
               : SessionKind::message;
}

ViStatus read_answer(ViSession vi, unsigned char *dst, ViUInt32 cap, ViUInt32 *got) {
    *got = 0;
    const ViStatus status = viRead(vi, dst, cap, got);
    // On a raw socket the termination character ends an answer as END does elsewhere: the answer
    // is whole, and reads as the same success over every transport.
    return status == VI_SUCCESS_TERM_CHAR ? VI_SUCCESS : status;
}

}  // namespace vqd4k18

namespace vqd4k18 {

namespace {
std::atomic<ViUInt32> transfer_timeout{kTransferTimeoutMs};
constexpr std::size_t kDrainPiece = 4096;
}  // namespace

ViUInt32 transfer_timeout_ms() { return transfer_timeout.load(std::memory_order_relaxed); }

void set_transfer_timeout_ms(ViUInt32 ms) { transfer_timeout.store(ms, std::memory_order_relaxed); }

ViStatus drain_answer(ViSession vi, ViUInt32 quiet_ms, ViUInt32 limit_ms, bool until_end) {
    AttributeGuard<ViUInt32> quiet(vi, VI_ATTR_TMO_VALUE, quiet_ms);
    if (quiet.status() < VI_SUCCESS) return quiet.status();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    unsigned char piece[kDrainPiece];
    for (;;) {
        ViUInt32 got = 0;
        const ViStatus status = viRead(vi, piece, sizeof piece, &got);
        // Bytes that trickle in slower than the read's count fills still time it out: not quiet.
        if (status == VI_ERROR_TMO && got == 0) return VI_SUCCESS;
        if (status < VI_SUCCESS && status != VI_ERROR_TMO) return status;
        if (until_end && status != VI_SUCCESS_MAX_CNT && status != VI_ERROR_TMO) return VI_SUCCESS;
        if (std::chrono::steady_clock::now() >= deadline) return VI_ERROR_TMO;
    }
}

ViStatus read_whole_answer(ViSession vi, unsigned char *dst, ViUInt32 cap, ViUInt32 *got) {
    const ViStatus status = read_answer(vi, dst, cap, got);
    if (status == VI_SUCCESS_MAX_CNT) drain_answer(vi);
    return status;
}

}  // namespace vqd4k18
