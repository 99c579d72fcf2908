// Eight samples per step where the processor has AVX2: the bytes swapped in place, the counts
// converted exactly to doubles, then the same subtraction and product as the portable loop.
#include "transfer/sample_conversion.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vqd4k18::transfer {

namespace {

// Sample indexes are multiplied by this to give byte offsets: sample 8 starts at byte 32.
constexpr std::size_t kSampleBytes = 4;

using Conversion = void (*)(const unsigned char *, std::size_t, double, double, double *);

#if defined(__x86_64__)
// The target attribute allows AVX2 instructions in this function alone, so the rest of the file
// still runs on older processors. It must be reached only through the processor check in
// widest_conversion.
__attribute__((target("avx2"))) void counts_to_volts_avx2(const unsigned char *samples, std::size_t count,
                                                          double zero_count, double volts_per_count,
                                                          double *volts) {
    constexpr std::size_t kStep = 8;
    // Each 32-bit lane's bytes in reverse order, in both 128-bit halves.
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                          3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256d zero = _mm256_set1_pd(zero_count);
    const __m256d scale = _mm256_set1_pd(volts_per_count);
    std::size_t i = 0;
    // Runs only while eight whole samples remain, so nothing past the input is read. With count 19
    // it handles samples 0 to 15 and stops at i = 16, since 24 exceeds 19.
    for (; i + kStep <= count; i += kStep) {
        // The unaligned load accepts samples at any address, as when they follow a header of
        // varying length.
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + i * kSampleBytes));
        const __m256i counts = _mm256_shuffle_epi8(raw, swap);
        // Eight counts become two groups of four, because a 256-bit register holds only four
        // doubles. The low half must be stored first to keep the samples in order.
        const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(counts));
        const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(counts, 1));
        // Subtraction and product stay separate steps; fusing or rearranging them could round
        // differently from the portable loop.
        _mm256_storeu_pd(volts + i, _mm256_mul_pd(_mm256_sub_pd(low, zero), scale));
        _mm256_storeu_pd(volts + i + 4, _mm256_mul_pd(_mm256_sub_pd(high, zero), scale));
    }
    // Takes the zero to seven samples left over, or all of them when count is below eight.
    counts_to_volts_portable(samples + i * kSampleBytes, count - i, zero_count, volts_per_count, volts + i);
}
#endif

Conversion widest_conversion() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return counts_to_volts_avx2;
#endif
    return counts_to_volts_portable;
}

}  // namespace

void counts_to_volts_portable(const unsigned char *samples, std::size_t count, double zero_count,
                              double volts_per_count, double *volts) {
    for (std::size_t i = 0; i < count; ++i, samples += kSampleBytes) {
        // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does
        // not overflow a signed int. Bytes FF FF FF FE give 0xFFFFFFFE, which the cast turns into
        // -2; with zero_count 0 and volts_per_count 0.5 the result is -1.0.
        const auto raw = static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(samples[0]) << 24) | (static_cast<std::uint32_t>(samples[1]) << 16) |
            (static_cast<std::uint32_t>(samples[2]) << 8) | static_cast<std::uint32_t>(samples[3]));
        volts[i] = (static_cast<double>(raw) - zero_count) * volts_per_count;
    }
}

void counts_to_volts(const unsigned char *samples, std::size_t count, double zero_count, double volts_per_count,
                     double *volts) {
    // A local static is initialised once even when several threads make the first call together.
    static const Conversion conversion = widest_conversion();
    conversion(samples, count, zero_count, volts_per_count, volts);
}

}  // namespace vqd4k18::transfer
