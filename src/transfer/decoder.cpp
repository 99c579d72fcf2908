// The trace decoder: a trace record, with a binary or a text header, into volts.
#include "transfer/transfer.h"

#include "transfer/sample_conversion.h"

#include "platform/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Decoding runs in two stages: a Scaling is worked out from the record's header, then the samples
// are converted with it. The entry point tries the binary header first and a text block otherwise;
// the binary path looks one-byte codes up in the tables below, the text path scans numbers that
// follow keywords. Both fill the same Scaling, so the length check and the conversion are shared.
// The caller's outputs are written only once the whole record has passed its checks.
constexpr double kTimebaseSeconds[] = {
    1e-9, 2e-9, 5e-9, 1e-8, 2e-8, 5e-8, 1e-7, 2e-7, 5e-7, 1e-6, 2e-6, 5e-6,
    1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05,
    0.1,  0.2,  0.5,  1,    2,    5,    10,   20,   50,   100,
};
static_assert(sizeof kTimebaseSeconds / sizeof kTimebaseSeconds[0] == 34);

constexpr double kSensitivities[] = {0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
                                     1,      2,     5,    10,   20,   50,   100, 200};
static_assert(sizeof kSensitivities / sizeof kSensitivities[0] == 16);

// Binary-header record.
constexpr const char kBinaryHeader[] = "#6200034";
constexpr std::size_t kBinaryHeaderWindow = 20;
constexpr std::size_t kTimebaseCodeAt = 11;  // from the start of the buffer, not of the header
constexpr std::size_t kSensitivityCodeAt = 31;
// The 8 header characters plus 34 bytes ahead of the samples; 34 + 50000 x 4 is the 200034 the
// header announces.
constexpr std::size_t kBinaryDataFromHeader = 42;
constexpr std::int32_t kBinarySamples = 50000;
constexpr double kBinaryCountsPerUnit = 32768.0;
constexpr double kBinaryZeroCount = 393216.0;  // 12 x 32768

// Text-header record: a keyword, one separator character, then its value.
struct Field {
    const char *keyword;
    std::size_t from;
    std::size_t window;
};
constexpr const char kTextBlock[] = "#6200";
constexpr std::size_t kTextBlockWindow = 200;
// '#', the digit '6' and six length digits: the data begins right behind them.
constexpr std::size_t kTextDataFromBlock = 8;
constexpr Field kInterval{"SCALe", 0, 80};
constexpr Field kSize{"SIZE", 0, 90};
constexpr Field kOffset{"OFFSet", 0, 200};
// Shares its keyword with kInterval; starting at byte 100 steps over the earlier occurrence, so
// the two windows must not overlap.
constexpr Field kScale{"SCALe", 100, 200};

constexpr std::size_t kSampleBytes = 4;

struct Scaling {
    std::size_t data_at;
    std::int32_t samples;
    double x_increment;
    double zero_count;
    double volts_per_count;
};

// Where the value of a field begins; false when its keyword is not in its window.
bool field_value_at(const unsigned char *buffer, std::size_t received, const Field &field, std::size_t *at) {
    // Also keeps the subtraction below from wrapping around on a short record.
    if (field.from >= received) return false;
    const std::size_t window = std::min(field.window, received - field.from);
    const long found = vqd4k18::rt::find_pattern(buffer + field.from, window, field.keyword, true);
    if (found < 0) return false;
    *at = field.from + static_cast<std::size_t>(found) + std::strlen(field.keyword) + 1;
    // At least one byte of the value must be there; the value itself may run past the search
    // window.
    return *at < received;
}

bool read_real(const unsigned char *buffer, std::size_t received, const Field &field, double *value) {
    std::size_t at = 0;
    return field_value_at(buffer, received, field, &at) &&
           vqd4k18::rt::scan_real(reinterpret_cast<const char *>(buffer + at), received - at, value);
}

bool read_integer(const unsigned char *buffer, std::size_t received, const Field &field, std::int32_t *value) {
    std::size_t at = 0;
    return field_value_at(buffer, received, field, &at) &&
           vqd4k18::rt::scan_int(reinterpret_cast<const char *>(buffer + at), received - at, value);
}

bool binary_scaling(const unsigned char *buffer, std::size_t received, std::size_t header_at, Scaling *s) {
    // The higher of the two code offsets, so this one test covers both reads.
    if (kSensitivityCodeAt >= received) return false;
    const unsigned timebase = buffer[kTimebaseCodeAt];
    const unsigned sensitivity = buffer[kSensitivityCodeAt];
    // The codes come from the record and index the tables directly, so an unknown one is refused
    // here.
    if (timebase >= std::size(kTimebaseSeconds) || sensitivity >= std::size(kSensitivities)) return false;
    s->data_at = header_at + kBinaryDataFromHeader;
    s->samples = kBinarySamples;
    // The table time covers the whole record: code 18 is 1e-3 s, and 1e-3 / 50000 gives 2e-8 s per
    // sample.
    s->x_increment = kTimebaseSeconds[timebase] / kBinarySamples;
    s->zero_count = kBinaryZeroCount;
    s->volts_per_count = kSensitivities[sensitivity] / kBinaryCountsPerUnit;
    return true;
}

// A scale or offset that is not a number, or an interval that is not a positive finite time,
// would put NaN or infinity into every sample and time the caller writes out.
bool plausible_scaling(const Scaling &s) {
    // Only the interval must be above zero; offset and scale may be zero or negative.
    return std::isfinite(s.x_increment) && s.x_increment > 0 && std::isfinite(s.zero_count) &&
           std::isfinite(s.volts_per_count);
}

// Stops at the first field that is missing or unreadable, leaving the Scaling partly filled, so it
// may be used only on true. The sample count is held to 0..VQD4K18_TRACE_SAMPLES because the
// caller casts it to an unsigned size and fills an array whose length it is not told.
bool text_scaling(const unsigned char *buffer, std::size_t received, std::size_t block_at, Scaling *s) {
    s->data_at = block_at + kTextDataFromBlock;
    return read_real(buffer, received, kInterval, &s->x_increment) &&
           read_integer(buffer, received, kSize, &s->samples) &&
           read_real(buffer, received, kOffset, &s->zero_count) &&
           read_real(buffer, received, kScale, &s->volts_per_count) && s->samples >= 0 &&
           s->samples <= VQD4K18_TRACE_SAMPLES && plausible_scaling(*s);
}

}  // namespace

ViStatus vqd4k18_makeDataReadable(const unsigned char *buffer, std::size_t received, ViReal64 waveformArray[],
                                  ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement) {
    received = std::min(received, vqd4k18::transfer::kReceptionBufferSize);
    Scaling s{};
    // The binary header must be tried first: it begins with the text pattern "#6200" too, so a
    // text search would also match a binary record. Once it is found, a bad code fails the
    // decoding without a try as text.
    const long header_at =
        vqd4k18::rt::find_pattern(buffer, std::min(received, kBinaryHeaderWindow), kBinaryHeader, false);
    bool known = false;
    if (header_at >= 0) {
        known = binary_scaling(buffer, received, static_cast<std::size_t>(header_at), &s);
    } else {
        const long block_at =
            vqd4k18::rt::find_pattern(buffer, std::min(received, kTextBlockWindow), kTextBlock, true);
        known = block_at >= 0 && text_scaling(buffer, received, static_cast<std::size_t>(block_at), &s);
    }
    // Every sample the record announces must have been received.
    if (!known || s.data_at + kSampleBytes * static_cast<std::size_t>(s.samples) > received)
        return VQD4K18_ERROR_FILE_CONTENT_INVALID;

    *XIncrement = s.x_increment;
    *XStart = 0.0;
    *numberOfSamples = s.samples;
    // The length check has covered this range: a binary header at offset 0 needs 42 + 200000 =
    // 200042 bytes.
    vqd4k18::transfer::counts_to_volts(buffer + s.data_at, static_cast<std::size_t>(s.samples), s.zero_count,
                                       s.volts_per_count, waveformArray);
    return VI_SUCCESS;
}
