// Ground of the configuration tests: proof that a refused call sent nothing, and sessions whose
// n-th write finds the instrument unplugged.
#pragma once

#include "support/scope_fixture.h"

#include <memory>
#include <string>

namespace vqd4k18::test {

class ConfigTest : public ScopeTest {
protected:
    // Nothing has been sent since the last clear: a marker written now is all that arrives.
    void expect_nothing_sent();
};

// A second session to the simulator over its pseudo-terminal, with the line settings of an
// opened session. Just before its n-th write the simulator hangs up (once it has taken every
// byte written until then), so that write fails as a real unplugged line fails it.
class HangUpAtWrite {
public:
    HangUpAtWrite(sim::Simulator &simulator, int failing_write);
    ~HangUpAtWrite();
    HangUpAtWrite(const HangUpAtWrite &) = delete;
    HangUpAtWrite &operator=(const HangUpAtWrite &) = delete;

    // Writes the session tried, the failing one included.
    int writes_attempted() const;
    // Messages (each ended by a carriage return) the simulator took before it hung up.
    static int messages_received(const sim::Simulator &simulator);

    ViSession vi = VI_NULL;

    struct Count;

private:
    void open(sim::Simulator &simulator, int failing_write);

    ViSession rm_ = VI_NULL;
    std::shared_ptr<Count> count_;
};

}  // namespace vqd4k18::test
