// The command writer: one command formatted into a buffer of its own and written whole, or not
// at all; and the read of one answer.
#include "core/driver.h"
#include "platform/runtime.h"

#include <cstdarg>
#include <cstring>

namespace vqd4k18 {

namespace {

ViStatus vwrite_command(ViStatus too_long, ViSession vi, const char *tmpl, va_list args) {
    char buffer[kCommandBufferSize];
    std::size_t length = 0;
    if (!rt::vformat(buffer, sizeof buffer, &length, tmpl, args)) return too_long;
    ViUInt32 written = 0;
    return viWrite(vi, reinterpret_cast<ViBuf>(buffer), static_cast<ViUInt32>(length), &written);
}

}  // namespace

ViStatus write_command_or(ViStatus too_long, ViSession vi, const char *tmpl, ...) {
    va_list args;
    va_start(args, tmpl);
    const ViStatus status = vwrite_command(too_long, vi, tmpl, args);
    va_end(args);
    return status;
}

ViStatus write_command(ViSession vi, const char *tmpl, ...) {
    va_list args;
    va_start(args, tmpl);
    const ViStatus status = vwrite_command(VI_ERROR_SYSTEM_ERROR, vi, tmpl, args);
    va_end(args);
    return status;
}

bool is_raw_socket(ViSession vi) {
    ViUInt16 interface_type = 0;
    char resource_class[256] = {};
    return viGetAttribute(vi, VI_ATTR_INTF_TYPE, &interface_type) >= VI_SUCCESS &&
           interface_type == VI_INTF_TCPIP && viGetAttribute(vi, VI_ATTR_RSRC_CLASS, resource_class) >= VI_SUCCESS &&
           std::strcmp(resource_class, "SOCKET") == 0;
}

ViStatus read_answer(ViSession vi, unsigned char *dst, ViUInt32 cap, ViUInt32 *got) {
    *got = 0;
    const ViStatus status = viRead(vi, dst, cap, got);
    // On a raw socket the termination character ends an answer as END does elsewhere: the answer
    // is whole, and reads as the same success over every transport.
    return status == VI_SUCCESS_TERM_CHAR ? VI_SUCCESS : status;
}

}  // namespace vqd4k18
