// The end of a time-out, as the milliseconds poll() should wait.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>

namespace vqd4k18::platform {

class Deadline {
public:
    // timeout_ms negative: no limit.
    explicit Deadline(std::int64_t timeout_ms)
        : unlimited_(timeout_ms < 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited_ ? 0 : timeout_ms)) {}

    // -1 when there is no limit, 0 once passed.
    int remaining_ms() const {
        if (unlimited_) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    }

    bool passed() const { return remaining_ms() == 0; }

private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace vqd4k18::platform
