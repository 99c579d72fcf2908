// Figures, not checks of speed: the time of a trace read over the pseudo-terminal against a bare
// read of the same bytes, and the time to decode one trace. Printed and recorded in the results.
#include "sim/trace.h"
#include "support/waveform_fixture.h"
#include "transfer/transfer.h"

#include <chrono>
#include <cstdio>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class Timing : public WaveformTest {};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, int repeats) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repeats;
}

}  // namespace

TEST_F(Timing, TraceReadAgainstABareReadAndDecode) {
    constexpr int kReads = 10;
    auto start = Clock::now();
    for (int i = 0; i < kReads; ++i) ASSERT_EQ(read_channel(0).status, VI_SUCCESS);
    const double driver_ms = ms_since(start, kReads);

    // The same answer taken by hand: the query, then one read of its exact length.
    const std::string record = sim->with_state([](sim::State &s) { return sim::acquired(s, 1).binary_record(); });
    const std::size_t answer_size = record.size() + sizeof sim::kTraceTrailer - 1;
    std::vector<unsigned char> bytes(answer_size);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    start = Clock::now();
    for (int i = 0; i < kReads; ++i) {
        ASSERT_EQ(viPrintf(vi, const_cast<ViString>("TRAC? INT1\r")), VI_SUCCESS);
        ViUInt32 got = 0;
        ASSERT_GE(viRead(vi, bytes.data(), static_cast<ViUInt32>(answer_size), &got), VI_SUCCESS);
        ASSERT_EQ(got, answer_size);
    }
    const double bare_ms = ms_since(start, kReads);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR), VI_SUCCESS);

    constexpr int kDecodes = 200;
    Trace trace;
    start = Clock::now();
    for (int i = 0; i < kDecodes; ++i)
        ASSERT_EQ(vqd4k18_makeDataReadable(bytes.data(), bytes.size(), trace.volts.data(), &trace.count,
                                           &trace.x_start, &trace.x_increment),
                  VI_SUCCESS);
    const double decode_ms = ms_since(start, kDecodes);

    std::printf("trace read %.2f ms (channel check, block, status check); bare read of the %zu bytes %.2f ms; "
                "decode %.3f ms\n",
                driver_ms, answer_size, bare_ms, decode_ms);
    RecordProperty("trace_read_ms", std::to_string(driver_ms));
    RecordProperty("bare_read_ms", std::to_string(bare_ms));
    RecordProperty("decode_ms", std::to_string(decode_ms));
}
