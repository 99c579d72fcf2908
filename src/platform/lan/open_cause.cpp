// The cause of a failed network open, kept per thread as errno is.
#include "platform/lan/open_cause.h"

namespace vqd4k18::platform {
namespace {
// One pair per thread, so opens running in parallel do not overwrite each other's cause.
thread_local OpenCause g_last_cause = OpenCause::none;
thread_local const char *g_last_text = nullptr;
}

// The first cause noted stays until clear_open_cause(), so a later failure that follows from it
// does not hide it. Clear before each new open, or the old cause remains. Only the pointer is
// stored: text must stay valid for as long as it may be read.
void note_open_cause(OpenCause cause, const char *text) {
    if (g_last_cause != OpenCause::none) return;
    g_last_cause = cause;
    g_last_text = text;
}

void clear_open_cause() {
    g_last_cause = OpenCause::none;
    g_last_text = nullptr;
}

// A text given with the cause takes precedence over the general wording; with neither, the result
// is an empty string, not null.
const char *last_open_cause_text() { return g_last_text ? g_last_text : open_cause_text(g_last_cause); }

OpenCause last_open_cause() { return g_last_cause; }

const char *open_cause_text(OpenCause cause) {
    switch (cause) {
    case OpenCause::none: return "";
    case OpenCause::no_such_host: return "host name not found";
    case OpenCause::refused: return "connection refused";
    case OpenCause::no_answer: return "no answer within the open time-out";
    case OpenCause::no_vxi11_service: return "no VXI-11 service registered with the host's portmapper";
    case OpenCause::link_refused: return "the VXI-11 server refused the link (out of resources)";
    case OpenCause::device_locked: return "the device is locked by another client";
    case OpenCause::no_such_device: return "the VXI-11 server knows no such device";
    case OpenCause::connection_lost: return "the connection failed during the opening";
    }
    return "";
}

}  // namespace vqd4k18::platform
