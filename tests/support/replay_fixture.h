// A capture served again, on a pseudo-terminal of its own and (through served) behind the network
// servers, as start_simulator serves the simulated instrument.
#pragma once

#include "server/served_instrument.h"
#include "sim/replay_service.h"

#include <memory>
#include <string>

namespace vqd4k18::test {

struct ReplayOptions {
    sim::ReplayPace pace = sim::ReplayPace::fast;
    sim::ReplayMatch match = sim::ReplayMatch::exact;
    bool loop = false;
};

class StartedReplay {
public:
    // Fails the test when the capture cannot be read or no pseudo-terminal can be had.
    explicit StartedReplay(const std::string &capture, ReplayOptions options = {});
    ~StartedReplay() { service.stop(); }

    const std::string &device_path() const { return service.device_path(); }
    // The departure's report, empty when there was none.
    std::string departure() const { return service.departed() ? service.summary() : ""; }

    sim::ReplayService service;
    server::ServedInstrument served{service};
};

}  // namespace vqd4k18::test
