// Why the last network open of this thread failed, beyond its standard VISA status: a program
// needs to tell a name that does not resolve from a host that refuses or never answers.
#pragma once

namespace vqd4k18::platform {

// The values are those of VQD4K18EXT_OPEN_* in vqd4k18_ext.h.
enum class OpenCause : int {
    none = 0,
    no_such_host = 1,     // the host name does not resolve
    refused = 2,          // nothing takes connections on the port
    no_answer = 3,        // the host did not answer within the open time-out
    no_vxi11_service = 4, // the portmapper knows no VXI-11 core channel
    link_refused = 5,     // the VXI-11 server refused the link: out of resources
    device_locked = 6,    // the VXI-11 server refused the link: another link holds the lock
    no_such_device = 7,   // the VXI-11 server knows no device by that name
    connection_lost = 8,  // the connection went, or the server answered nonsense, during the opening
};

// What a failing step of the opening records; the first step to fail sets it. text: a static
// description more precise than the cause's own, or null.
void note_open_cause(OpenCause cause, const char *text = nullptr);
// Cleared at the start of each open.
void clear_open_cause();
OpenCause last_open_cause();

// A short description ("connection refused"), for messages and the I/O trace.
const char *open_cause_text(OpenCause cause);
// The last cause's description: the text noted with it, else the cause's own.
const char *last_open_cause_text();

}  // namespace vqd4k18::platform
