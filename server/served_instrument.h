// One instrument shared by every client of every server in front of it: the lock (one exclusive
// holder at a time, as VXI-11 has it) and the serialisation of whole exchanges, so the endpoint
// sees one client's message and answer at a time.
#pragma once

#include "server/instrument_endpoint.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace vqd4k18::server {

class ServedInstrument {
public:
    explicit ServedInstrument(InstrumentEndpoint &endpoint) : endpoint_(endpoint) {}
    ServedInstrument(const ServedInstrument &) = delete;
    ServedInstrument &operator=(const ServedInstrument &) = delete;

    enum class Access {
        granted,
        locked,     // another client held the lock until the time given
        cancelled,  // the caller's server is stopping
    };

    // Owners are the clients' ids (Client::id). A lock held already by owner is granted again.
    Access lock(std::uint64_t owner, Clock::time_point until, const std::atomic<bool> *cancel = nullptr);
    // Waits until no other owner holds the lock, until 'until', taking nothing.
    Access await_free(std::uint64_t owner, Clock::time_point until, const std::atomic<bool> *cancel = nullptr);
    // False when owner held no lock.
    bool unlock(std::uint64_t owner);
    // The owner holding the lock now, 0 when none does.
    std::uint64_t lock_owner() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lock_owner_;
    }
    // The client has gone: its lock ends with it, and the endpoint hears of it.
    void release(const Client &client);

    // Runs use(endpoint) as one exchange once no other owner holds the lock, waiting for that
    // until 'until'; nothing else reaches the endpoint meanwhile.
    template <class Use>
    Access use(std::uint64_t owner, Clock::time_point until, const std::atomic<bool> *cancel, Use &&use) {
        {
            std::unique_lock<std::mutex> guard(mutex_);
            const Access access = wait_locked(guard, owner, until, cancel, true);
            if (access != Access::granted) return access;
            busy_ = true;
        }
        struct Done {
            ServedInstrument &self;
            ~Done() {
                std::lock_guard<std::mutex> guard(self.mutex_);
                self.busy_ = false;
                self.changed_.notify_all();
            }
        } done{*this};
        std::forward<Use>(use)(endpoint_);
        return Access::granted;
    }

    // An id for a new client, unique among every server in front of this instrument.
    std::uint64_t new_client_id() { return ++last_client_id_; }

    // Wakes every waiter, so that those whose cancel flag is set give up.
    void wake();

private:
    Access wait_locked(std::unique_lock<std::mutex> &guard, std::uint64_t owner, Clock::time_point until,
                       const std::atomic<bool> *cancel, bool exclusive);

    InstrumentEndpoint &endpoint_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t lock_owner_ = 0;  // 0: unlocked
    bool busy_ = false;             // an exchange is running
    std::atomic<std::uint64_t> last_client_id_{0};
};

}  // namespace vqd4k18::server
