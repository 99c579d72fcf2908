// The gateway's shared instrument as the web side holds it: each exchange one more client's,
// waiting for the exchanges under way and for another client's exclusive lock.
#pragma once

#include "gateway/shared_instrument.h"
#include "web/held_instrument.h"

namespace vqd4k18::web {

class GatewayInstrument : public HeldInstrument {
public:
    // address: how the gateway names the page's exchanges in its trace ("http 127.0.0.1:8080").
    GatewayInstrument(gateway::SharedInstrument &shared, std::string address);
    Hold run(const std::function<ViStatus(ViSession)> &exchange, std::chrono::milliseconds wait) override;
    std::optional<std::string> lock_holder() const override;

private:
    gateway::SharedInstrument &shared_;
    const server::Client self_;
};

}  // namespace vqd4k18::web
