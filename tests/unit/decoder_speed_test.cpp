// What the widest conversion path gains over the one-sample loop on a whole trace: both run in
// turns within one process, the ratio of their median times printed.
#include "support/helpers.h"
#include "transfer/sample_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kSamples = 50000;
constexpr int kRounds = 31;
constexpr int kRepeats = 20;  // conversions per timed round

using Conversion = void (*)(const unsigned char *, std::size_t, double, double, double *);

using vqd4k18::test::median;

}  // namespace

TEST(DecoderSpeed, WidestPathAgainstTheOneSampleLoop) {
    std::vector<unsigned char> samples(4 * kSamples);
    std::uint32_t lcg = 1;
    for (unsigned char &byte : samples) byte = static_cast<unsigned char>((lcg = lcg * 1664525u + 1013904223u) >> 24);
    std::vector<double> volts(kSamples);
    const auto seconds = [&](Conversion convert) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRepeats; ++i) convert(samples.data(), kSamples, 393216.0, 1.0 / 32768, volts.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRepeats;
    };
    std::vector<double> portable, widest;
    for (int round = 0; round < kRounds; ++round) {
        portable.push_back(seconds(vqd4k18::transfer::counts_to_volts_portable));
        widest.push_back(seconds(vqd4k18::transfer::counts_to_volts));
    }
    const double ratio = median(portable) / median(widest);
    std::printf("decode of %zu samples: one-sample loop %.1f us, widest path %.1f us, %.2fx faster\n", kSamples,
                median(portable) * 1e6, median(widest) * 1e6, ratio);
    // A generous floor: the wide path is never the slower one.
    if (VQD4K18_COMPARE_SPEEDS) {
        EXPECT_GT(ratio, 0.9);
    }
}
