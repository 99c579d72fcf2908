// The page's exchanges through the gateway's serialisation.
#include "web/gateway_instrument.h"

namespace vqd4k18::web {

// The client is made once, so every exchange of this object runs under the same id and address.
GatewayInstrument::GatewayInstrument(gateway::SharedInstrument &shared, std::string address)
    : shared_(shared), self_(shared.new_client(std::move(address))) {}

Hold GatewayInstrument::run(const std::function<ViStatus(ViSession)> &exchange, std::chrono::milliseconds wait) {
    using SharedHold = gateway::SharedInstrument::Hold;
    // The wait becomes one fixed deadline, shared by the wait for another client's lock and the
    // wait for the line. No work_status is passed, so a failed exchange still comes back as done.
    switch (shared_.with_instrument(self_, server::Clock::now() + wait, exchange)) {
    case SharedHold::done: return Hold::done;
    case SharedHold::locked: return Hold::locked;
    case SharedHold::busy: return Hold::busy;
    case SharedHold::line_down: return Hold::lost;
    }
    return Hold::lost;
}

std::optional<std::string> GatewayInstrument::lock_holder() const {
    const auto holder = shared_.lock_holder();
    if (!holder) return std::nullopt;
    return holder->address.empty() ? "a client of the gateway" : "the client at " + holder->address;
}

}  // namespace vqd4k18::web
