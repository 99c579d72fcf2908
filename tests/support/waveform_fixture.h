// A session to a simulated instrument for the waveform tests, with the helpers that read a
// trace and compare it with the simulator's signal.
#pragma once

#include "support/scope_fixture.h"

#include <vector>

namespace vqd4k18::test {

struct Trace {
    ViStatus status = VI_SUCCESS;
    std::vector<ViReal64> volts = std::vector<ViReal64>(VQD4K18_TRACE_SAMPLES);
    ViInt32 count = -1;
    ViReal64 x_start = -1;
    ViReal64 x_increment = -1;
};

// A channel's trace as any session reads it.
Trace read_trace(ViSession vi, ViInt16 source);

class WaveformTest : public ScopeTest {
protected:
    void SetUp() override;
    // Rows a test puts in front of the simulator's own.
    virtual std::vector<sim::Row> extra_rows() const { return {}; }

    Trace read_channel(ViInt16 source);
    Trace read_file(ViInt16 drive, const std::string &name);

    // The session still reads a normal answer: the error query gets the simulator's own.
    // The volts follow the simulator's signal at input, sample by sample, within its resolution.
    void expect_signal(const Trace &trace, int input);
};

}  // namespace vqd4k18::test
