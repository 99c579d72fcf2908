// The inputs as the instrument acquires them, and the trace records it sends of them and keeps
// in files. The trace and the measurements see one acquisition (acquire()), so they agree.
#pragma once

#include "sim/state.h"

#include <string>

namespace vqd4k18::sim {

// The bytes the instrument sends after a trace answer's block.
inline constexpr char kTraceTrailer[] = "\r\n\r\n\r";
inline constexpr int kTraceSamples = 50000;

// How input 1 or 2 is sampled and scaled, from its range and the timebase.
struct TraceScaling {
    double x_increment;    // seconds between samples: 10 divisions over the samples
    double volts_per_count;
    // The binary-header layout states the interval by a code of its table of record lengths,
    // which lacks some: then timebase_code is the nearest and exact_timebase_code false.
    int timebase_code;
    bool exact_timebase_code;
    int sensitivity_code;  // volts per division, the range over eight divisions
    long top_count;        // the converter's limits, in counts around 0 V: -top..top
};
TraceScaling trace_scaling(const State &state, int input);

// The signal at an input at time t after the trigger, in volts: the world outside, before the
// instrument's coupling and limits.
double signal_volts(const Signal &signal, double t);

// One input as the instrument sees it: coupled (AC drops the DC level, GND reads a flat 0 V) and
// clipped at the converter's limits, which span the range (the screen's height) around 0 V.
struct Acquisition {
    Signal signal;     // after the coupling
    bool grounded;
    double start_s;    // time of the first sample after the trigger point: the trigger position
    double width_s;    // the record and the screen: 10 divisions
    double low_v;      // the limits
    double high_v;

    double unclipped(double t) const;  // t after the trigger point
    double volts(double t) const;
    // The signal leaves the limits somewhere in the record.
    bool clipped() const;
};
Acquisition acquire(const State &state, int input);

// The binary-header record: "#6200034", a 34-byte header (input number, a carriage-return byte,
// the timebase code at byte 3, the sensitivity code at byte 23) and 50000 big-endian counts
// around 393216. A trace file holds it without its first 8 bytes. *clipped, when given, tells
// whether the signal went past the converter's limits.
std::string binary_trace_record(const State &state, int input, bool *clipped = nullptr);
// The text-header record: interval, size, offset and volt-scale fields in front of a "#6200000"
// block of signed counts around 0.
std::string text_trace_record(const State &state, int input, bool *clipped = nullptr);

}  // namespace vqd4k18::sim
