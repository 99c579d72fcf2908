// Extensions on a session: the resource it opened and its I/O time-out.
#include "core/driver.h"
#include "vqd4k18_ext.h"

#include <cstring>

namespace {

// Gives callers a session's text attribute and its I/O time-out, and opens sessions with a
// time-out of the caller's choice. Calls on an open session run inside guarded_session; the
// opening one, which has no session yet, runs inside guarded and leaves the work to open_session.
constexpr std::size_t kTextAttributeSize = 256;  // the room VISA gives a string attribute

}  // namespace

ViStatus vqd4k18ext_resourceName(ViSession instrSession, ViChar name[], ViInt32 nameSize) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (!name || nameSize < 1) return VI_ERROR_PARAMETER3;
        name[0] = '\0';
        // viGetAttribute is told no buffer size, so the text goes first into a buffer of full size
        // and never straight into the caller's, which may be smaller.
        char canonical[kTextAttributeSize] = {};
        const ViStatus status = viGetAttribute(instrSession, VI_ATTR_INTF_INST_NAME, canonical);
        if (status < VI_SUCCESS) return status;
        const std::size_t length = strnlen(canonical, sizeof canonical - 1);
        if (length >= static_cast<std::size_t>(nameSize)) return VI_ERROR_PARAMETER3;
        std::memcpy(name, canonical, length + 1);
        return VI_SUCCESS;
    });
}

ViStatus vqd4k18ext_initWithTimeout(ViRsrc resourceName, ViBoolean IDQuery, ViUInt32 timeoutMs,
                                    ViSession *instrSession) {
    return vqd4k18::guarded([&] {
        if (!resourceName) return VI_ERROR_PARAMETER1;
        if (vqd4k18_invalidViBooleanRange(IDQuery)) return VI_ERROR_PARAMETER2;
        // In VISA a time-out of 0 means not waiting at all, and the identity query and status
        // check of the opening need answers.
        if (timeoutMs == 0) return VI_ERROR_PARAMETER3;
        if (!instrSession) return VI_ERROR_PARAMETER4;
        // The time-out takes effect once the line is open and set up, before the identity query.
        // The serial port search keeps its own short one.
        return vqd4k18::open_session(resourceName, IDQuery, timeoutMs, instrSession);
    });
}

ViStatus vqd4k18ext_getTimeout(ViSession instrSession, ViUInt32 *milliseconds) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (!milliseconds) return VI_ERROR_PARAMETER2;
        return viGetAttribute(instrSession, VI_ATTR_TMO_VALUE, milliseconds);
    });
}

ViStatus vqd4k18ext_setTimeout(ViSession instrSession, ViUInt32 milliseconds) {
    return vqd4k18::guarded_session(instrSession, [&] { return viSetAttribute(instrSession, VI_ATTR_TMO_VALUE, milliseconds); });
}
