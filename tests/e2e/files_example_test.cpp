// The one-call acquisition: channel, timebase, trigger, run and read in one call.
#include "core/driver.h"
#include "support/scope_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Runs vqd4k18_example against the simulated instrument and judges it by the outputs it fills and
// by the commands the simulator received. run() hands the fixture's own data, count, start and
// step to the call, so a test reads the results from the fixture afterwards. sent_in_order() and
// sent_starting_with() search the received commands, and the two loops that use them call clear()
// before each run so that an earlier round cannot satisfy a check. The tests cover refusal before
// sending, a full acquisition, and a stop after the timebase.
class Example : public ScopeTest {
protected:
    ViStatus run(ViInt16 channel, ViInt16 timebase, ViInt16 range = 5, ViInt16 coupling = 1) {
        return vqd4k18_example(vi, channel, timebase, range, coupling, data.data(), &count, &start, &step);
    }
    // Whether the commands received hold these, in this order (others may stand between).
    bool sent_in_order(const std::vector<std::string> &wanted) {
        const std::vector<std::string> received = commands();
        auto at = received.begin();
        for (const std::string &command : wanted) {
            // The search resumes behind the previous match, so a command listed twice must also
            // have been received twice.
            at = std::find(at, received.end(), command);
            if (at == received.end()) return false;
            ++at;
        }
        return true;
    }
    bool sent_starting_with(const std::string &prefix) {
        const std::vector<std::string> received = commands();
        // rfind with position 0 can match only at the start, so the prefix inside a longer command
        // does not count.
        return std::any_of(received.begin(), received.end(),
                           [&](const std::string &command) { return command.rfind(prefix, 0) == 0; });
    }

    std::vector<ViReal64> data = std::vector<ViReal64>(VQD4K18_TRACE_SAMPLES, 0.0);
    // A real sample count cannot be -1, so finding it after a call shows that the output was left
    // alone.
    ViInt32 count = -1;
    ViReal64 start = -1, step = -1;
};

TEST_F(Example, RefusesItsSelectorsBeforeSendingAnything) {
    struct Case {
        ViInt16 channel, timebase, range, coupling;
        ViStatus status;
    };
    // The session is parameter 1, so the channel is reported as parameter 2. With all four
    // selectors wrong, as in {2, 34, 18, 3}, the channel's error is the one returned.
    const Case cases[] = {
        {2, 8, 5, 1, VI_ERROR_PARAMETER2},   {-1, 8, 5, 1, VI_ERROR_PARAMETER2},
        {0, 34, 5, 1, VI_ERROR_PARAMETER3},  {0, -1, 5, 1, VI_ERROR_PARAMETER3},
        {0, 8, 18, 1, VI_ERROR_PARAMETER4},  {0, 8, 5, 3, VI_ERROR_PARAMETER5},
        {2, 34, 18, 3, VI_ERROR_PARAMETER2},
        // Allowed here, but not with the x1 probe the vertical setup is given.
        {0, 8, 12, 1, VQD4K18_ERROR_PARAM6_INCONSISTENT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.channel, c.timebase, c.range, c.coupling), c.status)
            << c.channel << " " << c.timebase << " " << c.range << " " << c.coupling;
    }
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
    EXPECT_EQ(count, -1);
}

// The pre-trigger of -250 in the timebase's unit lies within the window of the last timebase of
// each unit.
TEST_F(Example, ConfiguresRunsAndReadsTheChannel) {
    struct Case {
        ViInt16 channel, timebase;
        const char *time_per_division;
    };
    // At 500E-9 per division, 250 ns before the trigger is half a division; at 100 s, 250 s is two
    // and a half.
    const Case cases[] = {{0, 8, "500E-9"}, {1, 17, "500E-6"}, {0, 26, "500E-3"}, {1, 33, "100"}};
    for (const Case &c : cases) {
        // Stopped beforehand, so the state of 1 checked below must come from this call.
        sim->with_state([](sim::State &s) { s.settings["TRIG:RUN:STAT"] = "0"; });
        clear();
        // Samples of the previous round would otherwise pass the non-zero check at the end.
        std::fill(data.begin(), data.end(), 0.0);
        ASSERT_EQ(run(c.channel, c.timebase), VI_SUCCESS) << c.timebase;
        const std::string input = std::to_string(c.channel + 1);
        EXPECT_TRUE(sent_in_order({"DISP:TRAC:STAT" + input + " 1", "INP" + input + ":COUP DC",
                                   std::string("DISP:TRAC:X:PDIV ") + c.time_per_division, "TRIG:SOUR INT" + input,
                                   "TRIG:RUN:STAT 1", "TRAC? INT" + input, "*ESR?"}))
            << c.timebase;
        EXPECT_EQ(setting("TRIG:RUN:STAT"), "1");
        EXPECT_EQ(count, VQD4K18_TRACE_SAMPLES);
        EXPECT_GT(step, 0.0);
        EXPECT_TRUE(std::any_of(data.begin(), data.end(), [](double v) { return std::fabs(v) > 0.01; }));
    }
}

TEST_F(Example, ATimebaseWhoseWindowHoldsNoPretriggerStopsAfterTheTimebase) {
    // These follow directly on 8, 17 and 26, the last timebases of their units, and so begin a
    // unit, where -250 reaches too far back.
    for (ViInt16 timebase : {0, 9, 18, 27}) {
        sim->with_state([](sim::State &s) { s.settings["TRIG:RUN:STAT"] = "0"; });
        clear();
        EXPECT_EQ(run(0, timebase), VI_ERROR_PARAMETER3) << timebase;
        // The timebase is the last command: the pre-trigger is refused after it.
        EXPECT_TRUE(sim->wait_for_command("DISP:TRAC:X:PDIV ", 3000)) << timebase;
        // Leaves time for a trigger or trace command to arrive, without which the checks for their
        // absence would prove little.
        sim->wait_idle(200);
        EXPECT_TRUE(sent_in_order({"DISP:TRAC:STAT1 1", "*ESR?"})) << timebase;
        EXPECT_TRUE(sent_starting_with("DISP:TRAC:X:PDIV ")) << timebase;
        EXPECT_FALSE(sent_starting_with("TRIG")) << timebase;
        EXPECT_FALSE(sent_starting_with("TRAC?")) << timebase;
        EXPECT_EQ(setting("TRIG:RUN:STAT"), "0");
        EXPECT_EQ(count, -1);
    }
}

}  // namespace
