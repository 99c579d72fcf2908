// An instrument the test opens through the driver and holds alone, for the web side's tests
// without the gateway in between.
#pragma once

#include "web/held_instrument.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace vqd4k18::test {

class DirectInstrument : public web::HeldInstrument {
public:
    // Opens resource with vqd4k18_init (identity check on); status says how it went.
    explicit DirectInstrument(std::string resource);
    ~DirectInstrument() override;
    DirectInstrument(const DirectInstrument &) = delete;
    DirectInstrument &operator=(const DirectInstrument &) = delete;

    ViStatus open_status() const { return open_status_; }
    web::Hold run(const std::function<ViStatus(ViSession)> &exchange, std::chrono::milliseconds wait) override;
    std::optional<std::string> lock_holder() const override { return std::nullopt; }

private:
    const std::string resource_;
    std::mutex mutex_;
    std::condition_variable given_back_;
    bool taken_ = false;  // by one exchange
    ViSession session_ = VI_NULL;
    ViStatus open_status_ = VI_SUCCESS;
};

}  // namespace vqd4k18::test
