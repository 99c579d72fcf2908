// Channel setup: checks in their order, the seven commands byte for byte, the settings arriving.
#include "sim/instrument.h"
#include "support/config_fixture.h"
#include "support/helpers.h"

#include <cmath>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class Vertical : public ConfigTest {};

// The arguments of verticalSetup without the bandwidth, which has no check of its own in the
// driver and is passed to apply separately. The probe is the attenuation factor (1, 10, 100 or
// 1000), and sense is an index into the range table.
struct Channel {
    ViInt16 input;
    ViBoolean state;
    ViInt16 coupling;
    ViInt16 probe;
    ViInt16 sense;
    ViReal64 offset;
};

ViStatus apply(ViSession vi, const Channel &s, ViReal64 band = 0.0) {
    return vqd4k18_verticalSetup(vi, s.input, s.state, s.coupling, s.probe, s.sense, s.offset, band);
}

std::string describe(const Channel &s) {
    return "input " + std::to_string(s.input) + " state " + std::to_string(s.state) + " coupling " +
           std::to_string(s.coupling) + " probe " + std::to_string(s.probe) + " sense " + std::to_string(s.sense) +
           " offset " + std::to_string(s.offset);
}

}  // namespace

TEST_F(Vertical, SendsTheSevenCommandsInOrderThenAsksTheStatus) {
    // The probe factor is set to 1 first and to its real value last, so range and offset are sent
    // while the factor is 1. Both are given in volts at the probe tip: sense 5 is sent as 800mV
    // and reads back as 0.8 V with the factor at 10.
    ASSERT_EQ(vqd4k18_verticalSetup(vi, 2, 1, 1, 10, 5, 0.5, 0.0), VI_SUCCESS);
    expect_sent(
        "DISP:TRAC:Y:PDIV2 1\r"
        "DISP:TRAC:STAT2 1\r"
        "INP2:COUP DC\r"
        "BAND2 0.000e+00\r"
        "VOLT2:RANG:PTP 800mV\r"
        "VOLT2:RANG:OFFS 0.5\r"
        "DISP:TRAC:Y:PDIV2 10\r"
        "*ESR?\r");
    EXPECT_EQ(setting("DISP:TRAC:STAT2"), "1");
    EXPECT_EQ(setting("INP2:COUP"), "DC");
    EXPECT_EQ(setting("VOLT2:RANG:PTP"), "800mV");
    EXPECT_EQ(setting("VOLT2:RANG:OFFS"), "0.5");
    EXPECT_EQ(setting("DISP:TRAC:Y:PDIV2"), "10");
    sim->with_state([](sim::State &s) {
        EXPECT_DOUBLE_EQ(sim::channel_range_v(s, 2), 0.8);
        EXPECT_DOUBLE_EQ(sim::channel_offset_v(s, 2), 0.5);
        EXPECT_EQ(sim::channel_probe(s, 2), 10);
    });

    clear();
    // The other extreme: sense 17 is the last range, 8kV, and -6400 is the lowest offset it takes.
    ASSERT_EQ(vqd4k18_verticalSetup(vi, 1, 0, 2, 1000, 17, -6400.0, 20e6), VI_SUCCESS);
    expect_sent(
        "DISP:TRAC:Y:PDIV1 1\r"
        "DISP:TRAC:STAT1 0\r"
        "INP1:COUP GRO\r"
        "BAND1 2.000e+07\r"
        "VOLT1:RANG:PTP 8kV\r"
        "VOLT1:RANG:OFFS -6400\r"
        "DISP:TRAC:Y:PDIV1 1000\r"
        "*ESR?\r");
    EXPECT_EQ(setting("DISP:TRAC:STAT1"), "0");
    EXPECT_EQ(setting("INP1:COUP"), "GRO");
    // The command carried 2.000e+07; the setting reads back in the simulator's shorter number
    // format.
    EXPECT_EQ(setting("BAND1"), "2e+07");
    sim->with_state([](sim::State &s) {
        EXPECT_DOUBLE_EQ(sim::channel_range_v(s, 1), 8000.0);
        EXPECT_FALSE(sim::channel_displayed(s, 1));
        // Channel 2 is still on from the first call, so switching channel 1 off did not touch it.
        EXPECT_TRUE(sim::channel_displayed(s, 2));
    });
}

TEST_F(Vertical, AcceptsTheBoundsOfEveryCheck) {
    // Together with the refusals below, these rows fix which ranges go with which probe: 0 to 11
    // for 1, 3 to 14 for 10, 6 to 17 for 100 and 9 to 17 for 1000. A factor of ten shifts the span
    // by three, and the end of the table cuts the last one short. The offset limit belongs to the
    // range: 0.08 for sense 0, 2.5 for 6, 12.5 for 7, 6400 for 17.
    const Channel accepted[] = {
        {1, 0, 0, 1, 0, 0.08},         {2, 1, 2, 1, 11, -64.0},     {1, 1, 1, 10, 3, 0.4},
        {1, 1, 1, 10, 14, 640.0},      {1, 1, 1, 100, 6, -2.5},     {1, 1, 1, 100, 17, 6400.0},
        {1, 1, 1, 1000, 9, 64.0},      {1, 1, 1, 1000, 17, -6400.0}, {2, 1, 0, 1, 7, 12.5},
        {2, 1, 0, 1, 5, -2.0},
    };
    for (const Channel &s : accepted) {
        clear();
        EXPECT_EQ(apply(vi, s), VI_SUCCESS) << describe(s);
        // Seven settings and *ESR? make eight.
        EXPECT_EQ(commands().size(), 8u) << describe(s);
    }
}

TEST_F(Vertical, RefusesTheFirstFailingParameterInCheckOrderAndSendsNothing) {
    struct Case {
        Channel setup;
        ViStatus expected;
    };
    // Sense has two checks. Outside the table, as 18 is, it gives PARAMETER6; inside the table but
    // wrong for the probe, as 8 is with 1000, it gives the inconsistent error. Both come before
    // the offset check: {100, 5, NaN} reports the inconsistency and not the NaN. The row with all
    // six values wrong stops at parameter 2.
    const Case cases[] = {
        {{0, 1, 1, 1, 5, 0.0}, VI_ERROR_PARAMETER2},
        {{3, 1, 1, 1, 5, 0.0}, VI_ERROR_PARAMETER2},
        {{0, 2, 3, 5, 99, kNaN}, VI_ERROR_PARAMETER2},
        {{1, 2, 1, 1, 5, 0.0}, VI_ERROR_PARAMETER3},
        {{1, 65535, 1, 1, 5, 0.0}, VI_ERROR_PARAMETER3},
        {{1, 1, 3, 5, 5, 0.0}, VI_ERROR_PARAMETER4},
        {{1, 1, -1, 1, 5, 0.0}, VI_ERROR_PARAMETER4},
        {{1, 1, 1, 5, 5, 0.0}, VI_ERROR_PARAMETER5},
        {{1, 1, 1, 0, 5, 0.0}, VI_ERROR_PARAMETER5},
        {{1, 1, 1, 5, 99, kNaN}, VI_ERROR_PARAMETER5},
        {{1, 1, 1, 1000, 18, 0.0}, VI_ERROR_PARAMETER6},
        {{1, 1, 1, 1000, 20, 0.0}, VI_ERROR_PARAMETER6},
        {{1, 1, 1, 1, -1, 0.0}, VI_ERROR_PARAMETER6},
        {{1, 1, 1, 1000, 8, 0.0}, VQD4K18_ERROR_PARAM6_INCONSISTENT},
        {{1, 1, 1, 1000, 0, 0.0}, VQD4K18_ERROR_PARAM6_INCONSISTENT},
        {{1, 1, 1, 1, 12, 0.0}, VQD4K18_ERROR_PARAM6_INCONSISTENT},
        {{1, 1, 1, 10, 2, 0.0}, VQD4K18_ERROR_PARAM6_INCONSISTENT},
        {{1, 1, 1, 10, 15, 0.0}, VQD4K18_ERROR_PARAM6_INCONSISTENT},
        {{1, 1, 1, 100, 5, kNaN}, VQD4K18_ERROR_PARAM6_INCONSISTENT},
        {{1, 1, 1, 100, 6, 2.5000001}, VI_ERROR_PARAMETER7},
        {{1, 1, 1, 10, 7, -12.500001}, VI_ERROR_PARAMETER7},
        {{1, 1, 1, 1, 0, 0.0800001}, VI_ERROR_PARAMETER7},
        {{1, 1, 1, 1, 5, kNaN}, VI_ERROR_PARAMETER7},
        {{1, 1, 1, 1000, 17, kInf}, VI_ERROR_PARAMETER7},
        {{1, 1, 1, 1000, 17, -kInf}, VI_ERROR_PARAMETER7},
    };
    for (const Case &c : cases) EXPECT_EQ(apply(vi, c.setup), c.expected) << describe(c.setup);
    expect_nothing_sent();
}

TEST_F(Vertical, BandIsSentUncheckedAndTheInstrumentJudgesIt) {
    const Channel setup{1, 1, 1, 1, 5, 0.0};
    EXPECT_EQ(apply(vi, setup, kNaN), VQD4K18_ERROR_INSTRUMENT);
    // Index 3 is the bandwidth, after probe, state and coupling.
    EXPECT_EQ(commands().at(3), "BAND1 nan");
    clear();
    EXPECT_EQ(apply(vi, setup, -1.0), VQD4K18_ERROR_INSTRUMENT);
    EXPECT_EQ(commands().at(3), "BAND1 -1.000e+00");
    // All seven went out before the status told of the refusal.
    EXPECT_EQ(commands().size(), 8u);
    EXPECT_EQ(setting("DISP:TRAC:Y:PDIV1"), "1");
}

TEST_F(Vertical, AWriteThatFailsEndsTheCallWithItsStatus) {
    // A failure is tried at the seven settings and at the closing *ESR?.
    expect_stops_at_failing_write(8, [](ViSession s) { return vqd4k18_verticalSetup(s, 2, 1, 1, 10, 5, 0.5, 0.0); });
}
