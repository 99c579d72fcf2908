// One driver session, one exchange at a time.
#include "web/direct_instrument.h"

namespace vqd4k18::web {

DirectInstrument::DirectInstrument(std::string resource) : resource_(std::move(resource)) {
    open_status_ = vqd4k18_init(const_cast<ViRsrc>(resource_.c_str()), VI_TRUE, &session_);
    // A failed init can leave a session behind. It is closed here and set to VI_NULL, so that the
    // destructor does not close it again and run reports lost.
    if (open_status_ < VI_SUCCESS && session_ != VI_NULL) {
        vqd4k18_close(session_);
        session_ = VI_NULL;
    }
}

DirectInstrument::~DirectInstrument() {
    if (session_ != VI_NULL) vqd4k18_close(session_);
}

Hold DirectInstrument::run(const std::function<void(ViSession)> &exchange, std::chrono::milliseconds wait) {
    // The mutex stays locked while exchange runs, so a second caller waits at most wait and then
    // gets locked.
    std::unique_lock<std::timed_mutex> lock(mutex_, wait);
    if (!lock.owns_lock()) return Hold::locked;
    if (session_ == VI_NULL) return Hold::lost;
    exchange(session_);
    return Hold::done;
}

}  // namespace vqd4k18::web
