// What the web side needs of whoever owns the instrument: whole exchanges with the instrument
// held, in turn with every other client, and who holds it when a client has locked it.
#pragma once

#include "vqd4k18.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vqd4k18::web {

enum class Hold {
    done,    // the exchange ran
    locked,  // another client's exclusive lock outlasted the wait; nothing ran
    busy,    // other clients' exchanges held the instrument past the wait; nothing ran
    lost,    // there is no line to the instrument now; nothing ran
};

class HeldInstrument {
public:
    virtual ~HeldInstrument() = default;
    // Runs exchange on a session of the driver (the 35 operations work on it) with the
    // instrument held for the whole exchange, waiting at most wait for it. The exchange's status
    // says whether the line failed (the owner then opens it again).
    virtual Hold run(const std::function<ViStatus(ViSession)> &exchange, std::chrono::milliseconds wait) = 0;
    // Who holds the instrument's exclusive lock now ("VXI-11 client 10.0.0.7"), nothing when no
    // one does.
    virtual std::optional<std::string> lock_holder() const = 0;
};

}  // namespace vqd4k18::web
