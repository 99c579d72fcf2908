// The acquired signals and the trace records made of them, in both header layouts.
#include "sim/trace.h"

#include "sim/instrument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace vqd4k18::sim {

class AcquisitionMemory {
public:
    // What an acquisition depends on.
    struct Key {
        std::map<std::string, std::string> settings;
        decltype(State::inputs) inputs;
        double noise_v;
        std::uint64_t noise_seed;
        std::uint64_t acquisition_number;
    };

    // Without noise a new acquisition of the same signals and settings is the same as the last.
    bool holds(const State &state) const {
        return (key_.noise_v == 0 || key_.acquisition_number == state.acquisition_number) &&
               key_.noise_v == state.noise_v &&
               key_.noise_seed == state.noise_seed &&
               std::equal(key_.inputs.begin(), key_.inputs.end(), state.inputs.begin(), same_signal) &&
               key_.settings == state.settings;
    }

    explicit AcquisitionMemory(const State &state)
        : key_{state.settings, state.inputs, state.noise_v, state.noise_seed, state.acquisition_number} {}

    AcquiredInput &input(const State &state, int input) {
        std::optional<AcquiredInput> &slot = inputs_[static_cast<std::size_t>(input - 1)];
        if (!slot) slot.emplace(state, input, mix(key_.noise_seed, key_.acquisition_number * kInputCount + input));
        return *slot;
    }

    // A well-spread 64-bit number of two others.
    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        std::uint64_t z = a * 0x9E3779B97F4A7C15ull + b;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    static bool same_signal(const Signal &a, const Signal &b) {
        return a.shape == b.shape && a.amplitude_v == b.amplitude_v && a.frequency_hz == b.frequency_hz &&
               a.offset_v == b.offset_v && a.phase_deg == b.phase_deg;
    }

    Key key_;
    std::array<std::optional<AcquiredInput>, std::tuple_size_v<decltype(State::inputs)>> inputs_;
};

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
constexpr char kBinaryBlockHeader[] = "#6200034";
constexpr char kTextBlockHeader[] = "#6200000";
constexpr std::size_t kBlockHeaderSize = sizeof kBinaryBlockHeader - 1;
constexpr std::size_t kSampleBytes = 4;
constexpr int kConverterNoiseCounts = 16;  // enough to spread the low byte of a flat level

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

// The converter's small noise, the same on every read, so that repeated reads and stored files
// agree.
struct ConverterNoise {
    std::uint32_t state;
    int next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % (2 * kConverterNoiseCounts + 1)) - kConverterNoiseCounts;
    }
};

// The noise at the input: near-normal (a sum of four uniform numbers) of the standard deviation
// asked, a sequence of its own for each acquisition, input and use. Off, it adds nothing (not
// even the 0 that would turn -0 V into 0 V).
class InputNoise {
public:
    InputNoise(double volts, std::uint64_t key) : volts_(volts), state_(key) {}
    // The noise of the next sample.
    double next_volts() {
        if (volts_ == 0) return 0;
        double sum = 0;
        for (int i = 0; i < 4; ++i) sum += static_cast<double>(next() >> 11) * 0x1p-53;
        return (sum - 2.0) * std::sqrt(3.0) * volts_;
    }
    double add(double v, double noise_v) const { return volts_ == 0 ? v : v + noise_v; }

private:
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        return AcquisitionMemory::mix(state_, 0);
    }
    double volts_;
    std::uint64_t state_;
};

// How far the sine computed from an anchor may lie from std::sin of the same phase: the
// anchor's own rounding, the polynomials' and the sum's, with a wide margin.
constexpr double kSineError = 1e-13;
// The anchor serves phases this close to it, where the polynomials below are exact to far less
// than kSineError.
constexpr double kAnchorReach = 0.25;

// An input's volts before its limits at times close together, without a sin call per sample:
// one exact sine and cosine at an anchor phase, each nearby phase from them by the angle-sum
// rule. Where the result may differ from Acquisition::unclipped in what a caller decides from
// it, margin says by how much; a square wave's sign too close to call is taken exactly.
class FastSignal {
public:
    explicit FastSignal(const Acquisition &a)
        : a_(a),
          step_per_second_(2 * kPi * a.signal.frequency_hz),
          lead_s_(a.signal.frequency_hz > 0 ? a.signal.phase_deg / 360.0 / a.signal.frequency_hz : 0.0),
          sine_margin_v_((std::fabs(a.signal.amplitude_v) + std::fabs(a.signal.offset_v)) * 4 * kSineError) {}

    // The volts at t; *margin_v is 0 where they are exact.
    double volts(double t, double *margin_v) {
        *margin_v = 0;
        if (a_.grounded) return 0.0;
        // The phase as signal_volts computes it, to the bit.
        const double phase = step_per_second_ * (t + lead_s_);
        const double sine = sin_near_anchor(phase);
        if (a_.signal.shape == Waveform::square) {
            if (std::fabs(sine) <= kSineError) return a_.unclipped(t);
            return a_.signal.offset_v + a_.signal.amplitude_v * (sine >= 0 ? 1.0 : -1.0);
        }
        *margin_v = sine_margin_v_;
        return a_.signal.offset_v + a_.signal.amplitude_v * sine;
    }

private:
    double sin_near_anchor(double phase) {
        double d = phase - anchor_phase_;
        if (!(std::fabs(d) <= kAnchorReach)) {
            anchor_phase_ = phase;
            anchor_sin_ = std::sin(phase);
            anchor_cos_ = std::cos(phase);
            d = 0;
        }
        const double d2 = d * d;
        const double sin_d =
            d * (1 + d2 * (-1.0 / 6 + d2 * (1.0 / 120 + d2 * (-1.0 / 5040 + d2 * (1.0 / 362880 + d2 * (-1.0 / 39916800))))));
        const double cos_d =
            1 + d2 * (-0.5 + d2 * (1.0 / 24 + d2 * (-1.0 / 720 + d2 * (1.0 / 40320 + d2 * (-1.0 / 3628800 + d2 / 479001600)))));
        return anchor_sin_ * cos_d + anchor_cos_ * sin_d;
    }

    const Acquisition &a_;
    const double step_per_second_;
    const double lead_s_;
    const double sine_margin_v_;
    double anchor_phase_ = NAN;
    double anchor_sin_ = 0, anchor_cos_ = 0;
};

bool near(double value, double mark, double margin) { return std::fabs(value - mark) <= margin; }

// Rounding to the nearest count could go either way within margin.
bool near_half_count(double counts, double margin) {
    return near(counts - std::floor(counts), 0.5, margin + std::fabs(counts) * 1e-15);
}

void put_big_endian(char *at, std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    at[0] = static_cast<char>(raw >> 24);
    at[1] = static_cast<char>(raw >> 16);
    at[2] = static_cast<char>(raw >> 8);
    at[3] = static_cast<char>(raw);
}

// The counts after `prefix`, each offset by zero, in one pass.
std::string record_of(std::string prefix, const std::vector<std::int32_t> &counts, std::int32_t zero) {
    std::string record(prefix.size() + kSampleBytes * counts.size(), '\0');
    std::copy(prefix.begin(), prefix.end(), record.begin());
    char *at = record.data() + prefix.size();
    for (const std::int32_t count : counts) {
        put_big_endian(at, count + zero);
        at += kSampleBytes;
    }
    return record;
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

AcquiredInput::AcquiredInput(const State &state, int input, std::uint64_t noise_key)
    : input_(input),
      scaling_(trace_scaling(state, input)),
      acquisition_(acquire(state, input)),
      noise_v_(state.noise_v),
      noise_key_(noise_key) {}

// Counts of the 50000 samples, relative to zero volts: the converter rounds, adds its noise and
// clips at its limits. Where the fast signal leaves a rounding or a limit in doubt, the sample
// is taken exactly, so the counts are those of Acquisition::unclipped to the last one.
void AcquiredInput::take_counts() {
    const Acquisition &a = acquisition_;
    const TraceScaling &s = scaling_;
    FastSignal signal(a);
    InputNoise noise(noise_v_, AcquisitionMemory::mix(noise_key_, 1));
    ConverterNoise converter{static_cast<std::uint32_t>(input_) * 2654435761u};
    counts_.resize(kTraceSamples);
    bool beyond = false;
    for (int i = 0; i < kTraceSamples; ++i) {
        const double t = a.start_s + i * s.x_increment;
        double margin_v = 0;
        const double noise_v = noise.next_volts();
        double volts = noise.add(signal.volts(t, &margin_v), noise_v);
        if (margin_v > 0 && (near(volts, a.low_v, margin_v) || near(volts, a.high_v, margin_v) ||
                             near_half_count(volts / s.volts_per_count, 2 * margin_v / s.volts_per_count)))
            volts = noise.add(a.unclipped(t), noise_v);
        beyond = beyond || volts < a.low_v || volts > a.high_v;
        const double counts = std::nearbyint(volts / s.volts_per_count) + converter.next();
        counts_[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(std::clamp(counts, -1.0 * s.top_count, 1.0 * s.top_count));
    }
    record_clipped_ = beyond;
}

bool AcquiredInput::record_clipped() {
    if (counts_.empty()) take_counts();
    return record_clipped_;
}

const std::string &AcquiredInput::binary_record() {
    if (binary_record_.empty()) {
        if (counts_.empty()) take_counts();
        std::string header(kBinaryBlockHeader);
        header.resize(kBlockHeaderSize + kBinaryHeaderSize, '\0');
        header[kBlockHeaderSize] = static_cast<char>(input_);
        header[kBlockHeaderSize + 1] = '\r';
        header[kBlockHeaderSize + 3] = static_cast<char>(scaling_.timebase_code);
        header[kBlockHeaderSize + 23] = static_cast<char>(scaling_.sensitivity_code);
        binary_record_ = record_of(std::move(header), counts_, static_cast<std::int32_t>(kBinaryZero));
    }
    return binary_record_;
}

const std::string &AcquiredInput::text_record() {
    if (text_record_.empty()) {
        if (counts_.empty()) take_counts();
        char fields[128];
        std::snprintf(fields, sizeof fields, ":WAV:X:SCALe %.9E;:WAV:SIZE %d;:WAV:Y:OFFSet 0;", scaling_.x_increment,
                      kTraceSamples);
        std::string header = fields;
        header.resize(100, ' ');  // the volt scale is looked for from offset 100 on
        std::snprintf(fields, sizeof fields, ":WAV:Y:SCALe %.12E;:WAV:DATA ", scaling_.volts_per_count);
        header += fields;
        header += kTextBlockHeader;
        text_record_ = record_of(std::move(header), counts_, 0);
    }
    return text_record_;
}

// The screen's volts are kept as they are, not rounded to counts: each is taken exactly.
const std::vector<double> &AcquiredInput::screen() {
    if (screen_.empty()) {
        const Acquisition &a = acquisition_;
        InputNoise noise(noise_v_, AcquisitionMemory::mix(noise_key_, 2));
        screen_.resize(kScreenSamples);
        for (int i = 0; i < kScreenSamples; ++i) {
            const double t = a.start_s + a.width_s * i / kScreenSamples;
            const double v = noise.add(a.unclipped(t), noise.next_volts());
            noise_beyond_ = noise_beyond_ || v < a.low_v || v > a.high_v;
            screen_[static_cast<std::size_t>(i)] = std::clamp(v, a.low_v, a.high_v);
        }
    }
    return screen_;
}

// Looked for at 50000 points over the screen, the noise aside; with noise, also where it takes
// a point of the screen past a limit.
bool AcquiredInput::screen_clipped() {
    if (!screen_clipped_) {
        const Acquisition &a = acquisition_;
        FastSignal signal(a);
        // A signal whose whole swing lies well inside the limits is looked at no further.
        const double swing = a.grounded ? 0.0 : std::fabs(a.signal.offset_v) + std::fabs(a.signal.amplitude_v);
        const bool inside = swing * (1 + kSineError) < std::min(-a.low_v, a.high_v);
        bool beyond = false;
        for (int i = 0; i < kTraceSamples && !beyond && !inside; ++i) {
            const double t = a.start_s + a.width_s * i / kTraceSamples;
            double margin_v = 0;
            double v = signal.volts(t, &margin_v);
            if (near(v, a.low_v, margin_v) || near(v, a.high_v, margin_v)) v = a.unclipped(t);
            beyond = v < a.low_v || v > a.high_v;
        }
        if (!beyond && noise_v_ != 0) {
            screen();
            beyond = noise_beyond_;
        }
        screen_clipped_ = beyond;
    }
    return *screen_clipped_;
}

AcquiredInput &acquired(State &state, int input) {
    if (!state.acquired || !state.acquired->holds(state)) state.acquired = std::make_shared<AcquisitionMemory>(state);
    return state.acquired->input(state, input);
}

}  // namespace vqd4k18::sim
