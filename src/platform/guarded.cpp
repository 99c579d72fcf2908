// The holds of the driver's sessions, one lock per open session.
#include "platform/guarded.h"

#include <unordered_map>

namespace vqd4k18 {
namespace {

struct SessionHolds {
    std::mutex mutex;
    std::unordered_map<ViSession, std::shared_ptr<std::recursive_mutex>> locks;
};

SessionHolds &holds() {
    static SessionHolds instance;
    return instance;
}

// Asking for an attribute is the test: a handle on which that call fails gets no entry in the map.
bool names_open_session(ViSession vi) {
    ViSession rm = VI_NULL;
    return vi != VI_NULL && viGetAttribute(vi, VI_ATTR_RM_SESSION, &rm) >= VI_SUCCESS;
}

}  // namespace

SessionHold::SessionHold(ViSession vi) {
    if (!names_open_session(vi)) return;
    {
        SessionHolds &h = holds();
        const std::lock_guard<std::mutex> lock(h.mutex);
        std::shared_ptr<std::recursive_mutex> &slot = h.locks[vi];
        if (!slot) slot = std::make_shared<std::recursive_mutex>();
        lock_ = slot;
    }
    // Locked after the map's mutex is released, so waiting on a busy session holds up no other
    // one. The copy in lock_ keeps the lock alive if forget_session_hold() erases the entry
    // meanwhile.
    held_ = std::unique_lock<std::recursive_mutex>(*lock_);
}

void forget_session_hold(ViSession vi) {
    SessionHolds &h = holds();
    const std::lock_guard<std::mutex> lock(h.mutex);
    h.locks.erase(vi);
}

}  // namespace vqd4k18
