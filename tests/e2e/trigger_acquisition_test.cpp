// Starting and stopping acquisition, and autoset.
#include "sim/instrument.h"
#include "support/config_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Starts, stops and autosets a simulated instrument through the driver, checking both the exact
// bytes sent and the state the simulator ends in. Each operation sends one command and then *ESR?,
// and the answer to that query decides the status returned.
class Acquisition : public ConfigTest {};

}  // namespace

TEST_F(Acquisition, RunSendsTheStateAndAsksTheStatus) {
    ASSERT_EQ(vqd4k18_runAcquisition(vi, 0), VI_SUCCESS);
    expect_sent("TRIG:RUN:STAT 0\r*ESR?\r");
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "0");
    clear();
    ASSERT_EQ(vqd4k18_runAcquisition(vi, 1), VI_SUCCESS);
    expect_sent("TRIG:RUN:STAT 1\r*ESR?\r");
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "1");
}

TEST_F(Acquisition, RunRefusesANonBooleanAndSendsNothing) {
    // 2 is the first value past VI_TRUE and 65535 the largest a 16-bit ViBoolean holds.
    for (ViBoolean run : {ViBoolean(2), ViBoolean(65535)}) EXPECT_EQ(vqd4k18_runAcquisition(vi, run), VI_ERROR_PARAMETER2);
    expect_nothing_sent();
}

TEST_F(Acquisition, AutosetFitsRangesAndTimebaseToTheSignals) {
    // Stopped first, so that the run state of 1 checked at the end can only come from autoset.
    ASSERT_EQ(vqd4k18_runAcquisition(vi, 0), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_verticalSetup(vi, 1, 0, 0, 1, 0, 0.0, 0.0), VI_SUCCESS);
    sim->with_state([](sim::State &s) {
        s.inputs[1].amplitude_v = 20.0;
        s.inputs[0].frequency_hz = 50.0;
    });
    clear();
    ASSERT_EQ(vqd4k18_runAutoset(vi), VI_SUCCESS);
    expect_sent("AUTOS:EXE\r*ESR?\r");
    sim->with_state([](sim::State &s) {
        EXPECT_DOUBLE_EQ(sim::channel_range_v(s, 1), 4.0);   // 2 V peak to peak
        EXPECT_DOUBLE_EQ(sim::channel_range_v(s, 2), 80.0);  // 40 V peak to peak
        EXPECT_TRUE(sim::channel_displayed(s, 1));
        EXPECT_DOUBLE_EQ(sim::timebase_s(s), 5e-3);  // two 20 ms periods over ten divisions
    });
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "1");
}

TEST_F(Acquisition, ReportsARefusalAndStopsAtAFailingWrite) {
    // In the IEEE 488.2 event status register 16 is an execution error and 32 a command error;
    // both come back as the same driver error.
    sim->set_fault(next_answer_is("16\r"));
    EXPECT_EQ(vqd4k18_runAcquisition(vi, 1), VQD4K18_ERROR_INSTRUMENT);
    sim->set_fault(next_answer_is("32\r"));
    EXPECT_EQ(vqd4k18_runAutoset(vi), VQD4K18_ERROR_INSTRUMENT);
    // The 2 matches the command and the status query that each operation sends.
    expect_stops_at_failing_write(2, [](ViSession s) { return vqd4k18_runAcquisition(s, 1); });
    expect_stops_at_failing_write(2, [](ViSession s) { return vqd4k18_runAutoset(s); });
}
