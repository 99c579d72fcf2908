/*
 * Arbitrates one instrument among many clients with a single mutex and condition variable. Waits
 * go through wait_locked, which looks at the cancel flag, the lock's owner and, for an exchange,
 * busy_; lock, await_free and use differ in what they do once it grants. Changes of that state
 * notify all waiters, since they may be waiting for different things.
 */
#include "server/served_instrument.h"

namespace vqd4k18::server {

ServedInstrument::Access ServedInstrument::wait_locked(std::unique_lock<std::mutex> &guard, std::uint64_t owner,
                                                       Clock::time_point until, const std::atomic<bool> *cancel,
                                                       bool exclusive) {
    for (;;) {
        // The flag is not guarded by mutex_, so whoever sets it must call wake() afterwards.
        if (cancel && *cancel) return Access::cancelled;
        const bool free = lock_owner_ == 0 || lock_owner_ == owner;
        if (free && !(exclusive && busy_)) return Access::granted;
        // An exchange under way ends by itself; only another's lock makes a caller give up.
        if (!free && Clock::now() >= until) return Access::locked;
        if (free)
            changed_.wait(guard);
        else
            changed_.wait_until(guard, until);
    }
}

ServedInstrument::Access ServedInstrument::lock(std::uint64_t owner, Clock::time_point until,
                                                const std::atomic<bool> *cancel) {
    std::unique_lock<std::mutex> guard(mutex_);
    const Access access = wait_locked(guard, owner, until, cancel, false);
    if (access == Access::granted) lock_owner_ = owner;
    return access;
}

ServedInstrument::Access ServedInstrument::await_free(std::uint64_t owner, Clock::time_point until,
                                                      const std::atomic<bool> *cancel) {
    std::unique_lock<std::mutex> guard(mutex_);
    return wait_locked(guard, owner, until, cancel, false);
}

bool ServedInstrument::unlock(std::uint64_t owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Owner 0 would match an unlocked instrument, so it is refused.
    if (lock_owner_ != owner || owner == 0) return false;
    lock_owner_ = 0;
    changed_.notify_all();
    return true;
}

void ServedInstrument::release(const Client &client) {
    // Returns with mutex_ released, so the endpoint is called outside it.
    unlock(client.id);
    endpoint_.client_gone(client);
}

void ServedInstrument::wake() {
    // Without the mutex, the notification could fall between a waiter's look at its flag and its
    // wait, and be lost.
    std::lock_guard<std::mutex> guard(mutex_);
    changed_.notify_all();
}

}  // namespace vqd4k18::server
