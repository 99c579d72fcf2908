// The frame of every operation that crosses the C interface, the driver's and the VISA layer's:
// no exception leaves it, and an operation on a session holds that session throughout.
#pragma once

#include "platform/visa.h"

#include <memory>
#include <mutex>
#include <new>

namespace vqd4k18 {

// Runs body and returns its status; a failed allocation becomes VI_ERROR_ALLOC, any other
// exception VI_ERROR_SYSTEM_ERROR.
template <typename Body>
ViStatus guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// One session held by this thread: an operation's commands and answers are never interleaved
// with another thread's on the same session, while other sessions go on in parallel. The hold
// is recursive, so an operation made of others (the one-call acquisition) holds it once. A
// handle that names no open session is not held: the operation fails on it by itself.
class SessionHold {
public:
    explicit SessionHold(ViSession vi);
    SessionHold(const SessionHold &) = delete;
    SessionHold &operator=(const SessionHold &) = delete;

private:
    std::shared_ptr<std::recursive_mutex> lock_;
    std::unique_lock<std::recursive_mutex> held_;
};

// The hold of a session that has just been closed is let go of (a thread still waiting on it
// then finds the session closed).
void forget_session_hold(ViSession vi);

// guarded() with the session held for the whole of body.
template <typename Body>
ViStatus guarded_session(ViSession vi, Body &&body) noexcept {
    return guarded([&]() -> ViStatus {
        const SessionHold hold(vi);
        return body();
    });
}

}  // namespace vqd4k18
