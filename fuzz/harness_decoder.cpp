// The trace decoder over records of any content and length: it reads nothing past the bytes
// received, writes nothing past the samples it reports, writes nothing at all when it refuses,
// and decodes a well-formed binary-header record as the record says.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "transfer/transfer.h"

#include <cstring>
#include <vector>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "decoder";
constexpr std::size_t kArraySize = VQD4K18_TRACE_SAMPLES;
constexpr double kTimebases[] = {1e-9, 2e-9, 5e-9, 1e-8, 2e-8, 5e-8, 1e-7, 2e-7, 5e-7, 1e-6, 2e-6, 5e-6,
                                 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05,
                                 0.1,  0.2,  0.5,  1,    2,    5,    10,   20,   50,   100};
constexpr double kSensitivities[] = {0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
                                     1,      2,     5,    10,   20,   50,   100, 200};

constexpr double kUntouched = -12345.678;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::int32_t sample_at(const unsigned char *p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

void decoder(const std::uint8_t *data, std::size_t size) {
    // The record's length comes first, so that a short input can stand for a whole trace: the
    // bytes after the input are the fill byte. The record ends where the guard page begins.
    Input in(data, size);
    const std::size_t length = in.u24() % (transfer::kReceptionBufferSize + 1);
    const std::uint8_t fill = in.byte();
    const std::string_view head = in.rest();
    static GuardedBuffer space(transfer::kReceptionBufferSize);
    unsigned char *record = space.data() + space.size() - length;
    const std::size_t copied = head.size() < length ? head.size() : length;
    std::memcpy(record, head.data(), copied);
    std::memset(record + copied, fill, length - copied);

    static GuardedBuffer array(kArraySize * sizeof(double));
    static const std::vector<double> untouched_array(kArraySize, kUntouched);
    auto *volts = reinterpret_cast<double *>(array.data());
    std::memcpy(volts, untouched_array.data(), array.size());
    ViInt32 samples = -77;
    ViReal64 x_start = kUntouched, x_increment = kUntouched;

    const ViStatus status = vqd4k18_makeDataReadable(record, length, volts, &samples, &x_start, &x_increment);
    FUZZ_CHECK(kName, status == VI_SUCCESS || status == VQD4K18_ERROR_FILE_CONTENT_INVALID);

    // A binary-header record within the first 20 bytes, with codes in its tables and every sample there.
    long header = -1;
    for (std::size_t at = 0; at + 8 <= length && at + 8 <= 20; ++at)
        if (std::memcmp(record + at, "#6200034", 8) == 0) {
            header = static_cast<long>(at);
            break;
        }
    const bool binary = header >= 0 && length > 31 && record[11] < 34 && record[31] < 16 &&
                        static_cast<std::size_t>(header) + 42 + 4 * kArraySize <= length;
    if (binary) FUZZ_CHECK(kName, status == VI_SUCCESS);

    if (status != VI_SUCCESS) {
        FUZZ_CHECK(kName, samples == -77 && same_bits(x_start, kUntouched) && same_bits(x_increment, kUntouched));
        FUZZ_CHECK(kName, std::memcmp(volts, untouched_array.data(), array.size()) == 0);
        return;
    }
    FUZZ_CHECK(kName, samples >= 0 && static_cast<std::size_t>(samples) <= kArraySize);
    const auto written = static_cast<std::size_t>(samples);
    FUZZ_CHECK(kName, std::memcmp(volts + written, untouched_array.data(), (kArraySize - written) * sizeof(double)) == 0);
    if (binary) {
        const unsigned char *first = record + header + 42;
        FUZZ_CHECK(kName, samples == VQD4K18_TRACE_SAMPLES);
        FUZZ_CHECK(kName, same_bits(x_increment, kTimebases[record[11]] / 50000));
        const double scale = kSensitivities[record[31]] / 32768;
        FUZZ_CHECK(kName, same_bits(volts[0], (static_cast<double>(sample_at(first)) - 393216.0) * scale));
        const unsigned char *last = first + 4 * (kArraySize - 1);
        FUZZ_CHECK(kName, same_bits(volts[kArraySize - 1], (static_cast<double>(sample_at(last)) - 393216.0) * scale));
    }
}

}  // namespace vqd4k18::fuzz
