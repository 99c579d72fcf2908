// Trace records of the current signals, as the instrument sends them and keeps them in files.
#pragma once

#include "sim/state.h"

#include <string>

namespace vqd4k18::sim {

// The bytes the instrument sends after a trace answer's block.
inline constexpr char kTraceTrailer[] = "\r\n\r\n\r";
inline constexpr int kTraceSamples = 50000;

// How input 1 or 2 is sampled and scaled, from its range and the timebase.
struct TraceScaling {
    int timebase_code;     // the record spans the table entry of this code
    int sensitivity_code;  // volts per division, the range over eight divisions
    double x_increment;    // seconds between samples
    double volts_per_count;
};
TraceScaling trace_scaling(const State &state, int input);

// The signal at an input at time t after the trigger, in volts.
double signal_volts(const Signal &signal, double t);

// The binary-header record: "#6200034", a 34-byte header (input number, a carriage-return byte,
// the timebase code at byte 3, the sensitivity code at byte 23) and 50000 big-endian counts
// around 393216. A trace file holds it without its first 8 bytes.
std::string binary_trace_record(const State &state, int input);
// The text-header record: interval, size, offset and volt-scale fields in front of a "#6200000"
// block of signed counts around 0.
std::string text_trace_record(const State &state, int input);

}  // namespace vqd4k18::sim
