// One driver session, one exchange at a time.
#include "support/direct_instrument.h"

namespace vqd4k18::test {

using web::Hold;

// Opens one driver session and lends it to one exchange at a time. run claims it by setting taken_
// under the mutex, calls the exchange with the mutex released, then clears the claim and wakes one
// waiter.
DirectInstrument::DirectInstrument(std::string resource) : resource_(std::move(resource)) {
    open_status_ = vqd4k18_init(const_cast<ViRsrc>(resource_.c_str()), VI_TRUE, &session_);
    if (open_status_ < VI_SUCCESS && session_ != VI_NULL) {
        vqd4k18_close(session_);
        session_ = VI_NULL;
    }
}

DirectInstrument::~DirectInstrument() {
    if (session_ != VI_NULL) vqd4k18_close(session_);
}

Hold DirectInstrument::run(const std::function<ViStatus(ViSession)> &exchange, std::chrono::milliseconds wait) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Busy means the wait ran out before any claim was made, so there is nothing to give back.
        if (!given_back_.wait_for(lock, wait, [&] { return !taken_; })) return Hold::busy;
        taken_ = true;
    }
    if (session_ != VI_NULL) exchange(session_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ = false;
    }
    given_back_.notify_one();
    return session_ == VI_NULL ? Hold::lost : Hold::done;
}

}  // namespace vqd4k18::test
