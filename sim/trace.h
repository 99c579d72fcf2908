// The inputs as the instrument acquires them, and the trace records it sends of them and keeps
// in files. The trace and the measurements see one acquisition (acquired()), so they agree; it
// is computed when first read and kept until a setting, a signal or the acquisition changes.
#pragma once

#include "sim/state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::sim {

// The bytes the instrument sends after a trace answer's block.
inline constexpr char kTraceTrailer[] = "\r\n\r\n\r";
inline constexpr int kTraceSamples = 50000;
// The points of the screen that measurements and cursors read.
inline constexpr int kScreenSamples = 10000;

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
};
Acquisition acquire(const State &state, int input);

// One input as one acquisition took it, each part computed when first read:
// - the record, "#6200034", a 34-byte header (input number, a carriage-return byte, the
//   timebase code at byte 3, the sensitivity code at byte 23) and 50000 big-endian counts around
//   393216 (a trace file holds it without its first 8 bytes); or the text-header record,
//   interval, size, offset and volt-scale fields in front of a "#6200000" block of signed counts
//   around 0;
// - the screen: kScreenSamples volts as the measurements read them, 10 divisions from the
//   trigger position.
class AcquiredInput {
public:
    AcquiredInput(const State &state, int input, std::uint64_t noise_key);

    const TraceScaling &scaling() const { return scaling_; }
    const Acquisition &acquisition() const { return acquisition_; }
    const std::string &binary_record();
    const std::string &text_record();
    // The record's samples went past the converter's limits.
    bool record_clipped();
    const std::vector<double> &screen();
    // The signal leaves the limits somewhere on the screen (the questionable status of a reading).
    bool screen_clipped();

private:
    void take_counts();

    int input_;
    TraceScaling scaling_;
    Acquisition acquisition_;
    double noise_v_;
    std::uint64_t noise_key_;
    std::vector<std::int32_t> counts_;  // around 0 V; empty until first read
    bool record_clipped_ = false;
    std::string binary_record_, text_record_;
    std::vector<double> screen_;
    bool noise_beyond_ = false;  // the noise took a point of the screen past a limit
    std::optional<bool> screen_clipped_;
};

// The input's latest acquisition: the one kept in state.acquired while the settings, the
// signals, the noise and the acquisition number are as they were when it was taken, otherwise
// a new one.
AcquiredInput &acquired(State &state, int input);

}  // namespace vqd4k18::sim
