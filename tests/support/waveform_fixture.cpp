// The waveform tests' ground: a session, trace reads and the simulator's signal to compare.
#include "support/waveform_fixture.h"

#include "sim/commands.h"
#include "sim/trace.h"

#include <cmath>

namespace vqd4k18::test {

// Does the whole set-up itself instead of calling ScopeTest::SetUp, because the extra rows must be
// in the options before the simulator starts. The port needs the device path of the started
// simulator, and the session needs the port.
void WaveformTest::SetUp() {
    sim::Simulator::Options options;
    options.extra_rows = extra_rows();
    sim = start_simulator(std::move(options));
    ports.assign(kPort, sim->device_path());
    const std::string resource = "ASRL" + std::to_string(kPort) + "::INSTR";
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi), VI_SUCCESS);
    sim->clear_received();
}

// Fields the driver leaves untouched keep their -1, so a failed read shows. volts is already sized
// to VQD4K18_TRACE_SAMPLES, as the driver writes through a bare pointer.
Trace read_trace(ViSession vi, ViInt16 source) {
    Trace t;
    t.status = vqd4k18_readChToArr(vi, source, t.volts.data(), &t.count, &t.x_start, &t.x_increment);
    return t;
}

Trace WaveformTest::read_channel(ViInt16 source) { return read_trace(vi, source); }

Trace WaveformTest::read_file(ViInt16 drive, const std::string &name) {
    Trace t;
    t.status = vqd4k18_readFileToArr(vi, drive, const_cast<ViString>(name.c_str()), t.volts.data(), &t.count,
                                     &t.x_start, &t.x_increment);
    return t;
}

void WaveformTest::expect_signal(const Trace &trace, int input) {
    // Both values come from one with_state call, so they describe the same state.
    const auto [acquisition, scaling] = sim->with_state(
        [&](sim::State &s) { return std::make_pair(sim::acquire(s, input), sim::trace_scaling(s, input)); });
    ASSERT_EQ(trace.count, VQD4K18_TRACE_SAMPLES);
    EXPECT_DOUBLE_EQ(trace.x_increment, scaling.x_increment);
    EXPECT_EQ(trace.x_start, 0.0);
    // Rounding to a count, and the simulator's noise of up to 16 counts.
    const double tolerance = 17 * scaling.volts_per_count;
    for (int i = 0; i < trace.count; ++i) {
        // Trace time starts at 0 while the signal's starts at start_s. With an increment of 4 ns,
        // sample 250 is compared with the signal 1 µs after start_s.
        const double expected = acquisition.volts(acquisition.start_s + i * trace.x_increment);
        ASSERT_NEAR(trace.volts[static_cast<std::size_t>(i)], expected, tolerance) << "sample " << i;
    }
}

}  // namespace vqd4k18::test
