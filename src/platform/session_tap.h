// A session's bytes shown, for a while, to whoever drives it on someone else's behalf: the
// gateway records what its web page exchanges on the gateway's own line, under the page's name.
#pragma once

#include "platform/io_trace.h"

#include <cstddef>
#include <functional>

namespace vqd4k18::platform {

// Each piece the session writes, reads or drops, with its status, as the I/O trace logs it.
using SessionTap = std::function<void(TraceDirection, const unsigned char *data, std::size_t count, ViStatus)>;

// From now on every piece of vi's I/O goes to tap too; an empty tap ends that. Called under the
// session's lock, from the thread doing the I/O. VI_ERROR_INV_OBJECT unless vi is an open session.
ViStatus set_session_tap(ViSession vi, SessionTap tap);

}  // namespace vqd4k18::platform
