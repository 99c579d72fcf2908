// What the trace and the measurements show of the inputs, through the driver: every timebase's
// record spans ten divisions at the interval it states, ground coupling reads a flat 0 V, and a
// signal clipped at the range's limits reads the same in the trace as in the measurements and is
// flagged in the questionable status.
#include "sim/trace.h"
#include "support/waveform_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// The 35 timebases of vqd4k18_horizontalSetup, seconds per division.
constexpr double kTimebases[] = {
    1e-9,   2e-9,   5e-9,   10e-9,  25e-9,  50e-9,  125e-9, 250e-9, 500e-9, 1e-6,  2.5e-6, 5e-6,
    10e-6,  25e-6,  50e-6,  100e-6, 200e-6, 500e-6, 1e-3,   2e-3,   5e-3,   10e-3, 20e-3,  50e-3,
    100e-3, 200e-3, 500e-3, 1,      2,      5,      10,     20,     50,     100,   200,
};
static_assert(std::size(kTimebases) == 35);

constexpr double kNotANumber = 9.91e37;
constexpr ViInt16 kCouplingAc = 0, kCouplingDc = 1, kCouplingGround = 2;
constexpr ViInt16 kProbe1 = 1, kRange20mV = 0, kRange4V = 7;

class Acquisition : public WaveformTest {
protected:
    ViStatus vertical(ViInt16 input, ViInt16 coupling, ViInt16 range) {
        return vqd4k18_verticalSetup(vi, input, VI_TRUE, coupling, kProbe1, range, 0.0, 0.0);
    }
    ViStatus measure(ViInt16 measurement, ViInt16 reference, double *reading) {
        return vqd4k18_readMeasurement(vi, measurement, reference, reading);
    }
    std::string raw_query(const std::string &query) {
        const std::string command = query + "\r";
        EXPECT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>(command.c_str())), VI_SUCCESS);
        ViChar answer[256] = {};
        ViInt32 count = 0;
        EXPECT_GE(vqd4k18_readInstrData(vi, sizeof answer - 1, answer, &count), VI_SUCCESS);
        return std::string(answer, static_cast<std::size_t>(count));
    }
};

TEST_F(Acquisition, EveryTimebasesRecordSpansTenDivisionsAtTheIntervalItStates) {
    for (const ViInt16 format : {1, 0}) {  // FORM:DINT 1 as the session leaves it, then 0
        sim->with_state([&](sim::State &s) { s.settings["FORM:DINT"] = std::to_string(format); });
        for (ViInt16 range = 0; range < 35; ++range) {
            const double timebase = kTimebases[range];
            ASSERT_EQ(vqd4k18_horizontalSetup(vi, range, 0.0), VI_SUCCESS) << timebase;
            sim->clear_received();
            const Trace trace = read_channel(0);
            ASSERT_EQ(trace.status, VI_SUCCESS) << timebase;
            EXPECT_NEAR(trace.count * trace.x_increment / (10 * timebase), 1.0, 1e-9)
                << "timebase " << timebase << " s/div, layout " << format;
            expect_signal(trace, 1);
        }
    }
}

TEST_F(Acquisition, GroundCouplingReadsAFlatZeroVoltsInTheTraceAndEveryMeasurement) {
    ASSERT_EQ(vertical(1, kCouplingGround, kRange4V), VI_SUCCESS);
    const Trace trace = read_channel(0);
    ASSERT_EQ(trace.status, VI_SUCCESS);
    const double resolution = 0.5 / 32768;  // 4 V over eight divisions
    for (int i = 0; i < trace.count; ++i)
        ASSERT_LE(std::fabs(trace.volts[static_cast<std::size_t>(i)]), 16 * resolution) << "sample " << i;

    // MIN MAX PTP LOW HIGH AMPL AC VOLT read 0 V; the rest (overshoots, times, pulses) find no
    // feature in a flat line, except the pulse count, 0.
    for (ViInt16 m = 0; m <= 18; ++m) {
        double reading = -1;
        const ViStatus status = measure(m, 0, &reading);
        if (m <= 7 || m == 17) {
            EXPECT_EQ(status, VI_SUCCESS) << "measurement " << m;
            EXPECT_EQ(reading, 0.0) << "measurement " << m;
        } else {
            EXPECT_EQ(status, VQD4K18_ERROR_INSTRUMENT) << "measurement " << m;
            EXPECT_EQ(reading, kNotANumber) << "measurement " << m;
        }
    }
    // DC shows the signal again, its DC level included; AC drops that level.
    sim->with_state([](sim::State &s) { s.inputs[0].offset_v = 0.5; });
    ASSERT_EQ(vertical(1, kCouplingDc, kRange4V), VI_SUCCESS);
    double reading = 0;
    ASSERT_EQ(measure(2, 0, &reading), VI_SUCCESS);
    EXPECT_NEAR(reading, 2.0, 1e-4);
    ASSERT_EQ(measure(7, 0, &reading), VI_SUCCESS);
    EXPECT_NEAR(reading, 0.5, 1e-3);
    ASSERT_EQ(vertical(1, kCouplingAc, kRange4V), VI_SUCCESS);
    ASSERT_EQ(measure(7, 0, &reading), VI_SUCCESS);
    EXPECT_NEAR(reading, 0.0, 1e-3);
}

TEST_F(Acquisition, AClippedSignalReadsAlikeInTraceAndMeasurementsAndIsFlagged) {
    EXPECT_EQ(raw_query("STAT:QUES?"), "0\r");
    // The 1 V sine of input 1 on the 20 mV range: clipped at +-10 mV.
    ASSERT_EQ(vertical(1, kCouplingDc, kRange20mV), VI_SUCCESS);
    const Trace trace = read_channel(0);
    ASSERT_EQ(trace.status, VI_SUCCESS);
    const auto [low, high] = std::minmax_element(trace.volts.begin(), trace.volts.begin() + trace.count);
    const double resolution = 0.0025 / 32768;
    EXPECT_NEAR(*high, 0.010, resolution);
    EXPECT_NEAR(*low, -0.010, resolution);

    struct Case {
        ViInt16 measurement;
        double expected;
    };
    const Case cases[] = {{0, *low}, {1, *high}, {2, *high - *low}, {5, *high - *low}};
    for (const Case &c : cases) {
        double reading = 0;
        ASSERT_EQ(measure(c.measurement, 0, &reading), VI_SUCCESS) << c.measurement;
        EXPECT_NEAR(reading, c.expected, 2 * resolution) << "measurement " << c.measurement;
    }
    // Flagged: the voltage bit of the questionable status, its summary in the status byte once
    // enabled; the error queue stays empty, so no operation fails for it.
    EXPECT_EQ(raw_query("STAT:QUES:COND?"), "1\r");
    EXPECT_EQ(raw_query("STAT:QUES:ENAB 1;:*STB?"), "8\r");
    EXPECT_EQ(raw_query("STAT:QUES?;QUES:COND?"), "1;1\r");
    EXPECT_EQ(raw_query("SYST:ERR?"), "0,\"No error\"\r");

    // A range that holds the signal: the condition clears, the event latches no more.
    ASSERT_EQ(vertical(1, kCouplingDc, kRange4V), VI_SUCCESS);
    ASSERT_EQ(read_channel(0).status, VI_SUCCESS);
    EXPECT_EQ(raw_query("STAT:QUES?;QUES:COND?"), "0;0\r");
}

}  // namespace
