// The trigger tests' ground: a session to a simulated instrument, and ways to put the
// process-wide trigger mode and the instrument's run state where a test needs them.
#pragma once

#include "support/scope_fixture.h"
#include "trigger/trigger_mode.h"

#include <string>

namespace vqd4k18::test {

class TriggerTest : public ScopeTest {
protected:
    // The trigger mode persists across the tests of one executable: each test sets it first.
    // The edge trigger is the only way to set it; its commands are then cleared from the record.
    void use_mode(ViInt16 mode) {
        ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 0, 1, 1, 0, mode, 0.0, 4e-8), VI_SUCCESS);
        ASSERT_EQ(TrigMode.load(), mode);
        sim->wait_idle(1000);
        clear();
    }

    void set_run_state(const char *state) {
        sim->with_state([&](sim::State &s) { s.settings["TRIG:RUN:STAT"] = state; });
    }
};

}  // namespace vqd4k18::test
