// The acquired signals and the trace records made of them, in both header layouts.
#include "sim/trace.h"

#include "sim/instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace vqd4k18::sim {

namespace {

constexpr double kTimebases[] = {
    1e-9, 2e-9, 5e-9, 1e-8, 2e-8, 5e-8, 1e-7, 2e-7, 5e-7, 1e-6, 2e-6, 5e-6,
    1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05,
    0.1,  0.2,  0.5,  1,    2,    5,    10,   20,   50,   100,
};
constexpr double kSensitivities[] = {0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
                                     1,      2,     5,    10,   20,   50,   100, 200};

constexpr double kPi = 3.14159265358979323846;
constexpr int kVerticalDivisions = 8;
constexpr std::int64_t kCountsPerDivision = 32768;
constexpr std::int64_t kBinaryZero = 12 * kCountsPerDivision;
constexpr std::int64_t kBinaryTop = 2 * kBinaryZero - 1;  // the record's range
constexpr std::size_t kBinaryHeaderSize = 34;
constexpr int kNoiseCounts = 16;  // enough to spread the low byte of a flat level

// What the instrument starts with, for a state that has no such settings.
constexpr double kDefaultRangeV = 4.0;
constexpr double kDefaultTimePerDivision = 500e-6;

template <std::size_t N>
int nearest_code(const double (&table)[N], double value) {
    int best = 0;
    for (int code = 1; code < static_cast<int>(N); ++code)
        if (std::fabs(std::log(table[code] / value)) < std::fabs(std::log(table[best] / value))) best = code;
    return best;
}

// The same small noise on every read, so that repeated reads and stored files agree.
struct Noise {
    std::uint32_t state;
    int next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % (2 * kNoiseCounts + 1)) - kNoiseCounts;
    }
};

// Counts of the 50000 samples of an input, relative to zero volts: the converter rounds,
// adds its noise and clips at its limits. *clipped tells whether the signal went past them.
template <typename Sink>
void sample_counts(const State &state, int input, bool *clipped, Sink sink) {
    const TraceScaling scaling = trace_scaling(state, input);
    const Acquisition acquisition = acquire(state, input);
    Noise noise{static_cast<std::uint32_t>(input) * 2654435761u};
    bool beyond = false;
    for (int i = 0; i < kTraceSamples; ++i) {
        const double volts = acquisition.unclipped(acquisition.start_s + i * scaling.x_increment);
        beyond = beyond || volts < acquisition.low_v || volts > acquisition.high_v;
        const double counts = std::nearbyint(volts / scaling.volts_per_count) + noise.next();
        sink(static_cast<std::int64_t>(std::clamp(counts, -1.0 * scaling.top_count, 1.0 * scaling.top_count)));
    }
    if (clipped) *clipped = beyond;
}

void append_big_endian(std::string &bytes, std::int64_t value) {
    const auto raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((raw >> shift) & 0xFF);
}

}  // namespace

TraceScaling trace_scaling(const State &state, int input) {
    double range = channel_range_v(state, input);
    if (!(range > 0)) range = kDefaultRangeV;
    double time_per_division = timebase_s(state);
    if (!(time_per_division > 0)) time_per_division = kDefaultTimePerDivision;

    TraceScaling s{};
    const double record_s = time_per_division * kScreenDivisions;
    s.x_increment = record_s / kTraceSamples;
    s.timebase_code = nearest_code(kTimebases, record_s);
    s.exact_timebase_code = std::fabs(kTimebases[s.timebase_code] / record_s - 1) < 1e-9;
    s.sensitivity_code = nearest_code(kSensitivities, range / kVerticalDivisions);
    s.volts_per_count = kSensitivities[s.sensitivity_code] / kCountsPerDivision;
    // The screen's height, as far as the binary record's counts reach (the largest ranges
    // have no sensitivity code of their own).
    s.top_count = static_cast<long>(std::min<double>(std::floor(range / 2 / s.volts_per_count), kBinaryTop - kBinaryZero));
    return s;
}

double signal_volts(const Signal &signal, double t) {
    // A lead of phase_deg is the waveform that far further on.
    const double lead_s = signal.frequency_hz > 0 ? signal.phase_deg / 360.0 / signal.frequency_hz : 0.0;
    const double phase = std::sin(2 * kPi * signal.frequency_hz * (t + lead_s));
    const double wave = signal.shape == Waveform::sine ? phase : (phase >= 0 ? 1.0 : -1.0);
    return signal.offset_v + signal.amplitude_v * wave;
}

double Acquisition::unclipped(double t) const { return grounded ? 0.0 : signal_volts(signal, t); }

double Acquisition::volts(double t) const { return std::clamp(unclipped(t), low_v, high_v); }

bool Acquisition::clipped() const {
    for (int i = 0; i < kTraceSamples; ++i) {
        const double v = unclipped(start_s + width_s * i / kTraceSamples);
        if (v < low_v || v > high_v) return true;
    }
    return false;
}

Acquisition acquire(const State &state, int input) {
    const TraceScaling scaling = trace_scaling(state, input);
    Acquisition a{state.inputs[static_cast<std::size_t>(input - 1)], false, trigger_position_s(state),
                  scaling.x_increment * kTraceSamples, -scaling.top_count * scaling.volts_per_count,
                  scaling.top_count * scaling.volts_per_count};
    const std::string coupling = channel_coupling(state, input);
    if (coupling == "AC") a.signal.offset_v = 0;
    a.grounded = coupling == "GRO";
    return a;
}

std::string binary_trace_record(const State &state, int input, bool *clipped) {
    const TraceScaling scaling = trace_scaling(state, input);
    std::string record = "#6200034";
    std::string header(kBinaryHeaderSize, '\0');
    header[0] = static_cast<char>(input);
    header[1] = '\r';
    header[3] = static_cast<char>(scaling.timebase_code);
    header[23] = static_cast<char>(scaling.sensitivity_code);
    record += header;
    record.reserve(record.size() + 4 * kTraceSamples);
    sample_counts(state, input, clipped, [&](std::int64_t counts) { append_big_endian(record, counts + kBinaryZero); });
    return record;
}

std::string text_trace_record(const State &state, int input, bool *clipped) {
    const TraceScaling scaling = trace_scaling(state, input);
    char fields[128];
    std::snprintf(fields, sizeof fields, ":WAV:X:SCALe %.9E;:WAV:SIZE %d;:WAV:Y:OFFSet 0;", scaling.x_increment,
                  kTraceSamples);
    std::string record = fields;
    record.resize(100, ' ');  // the volt scale is looked for from offset 100 on
    std::snprintf(fields, sizeof fields, ":WAV:Y:SCALe %.12E;:WAV:DATA ", scaling.volts_per_count);
    record += fields;
    record += "#6200000";
    record.reserve(record.size() + 4 * kTraceSamples);
    sample_counts(state, input, clipped, [&](std::int64_t counts) { append_big_endian(record, counts); });
    return record;
}

}  // namespace vqd4k18::sim
