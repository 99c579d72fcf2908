// Reading a channel's trace into volts over a real pseudo-terminal: the commands, both record
// layouts, binary data holding carriage returns, and the session afterwards.
#include "sim/trace.h"
#include "support/waveform_fixture.h"
#include "transfer/transfer.h"

#include <algorithm>
#include <cmath>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class ReadChannel : public WaveformTest {};

// The trace the driver should deliver: the simulator's own record, decoded.
Trace decoded(const std::string &record) {
    Trace t;
    t.status = vqd4k18_makeDataReadable(reinterpret_cast<const unsigned char *>(record.data()), record.size(),
                                        t.volts.data(), &t.count, &t.x_start, &t.x_increment);
    return t;
}

}  // namespace

TEST_F(ReadChannel, ReadsTheSineOfInput1InVolts) {
    const Trace trace = read_channel(0);
    ASSERT_EQ(trace.status, VI_SUCCESS);
    expect_sent(":DISP:TRAC:STAT1?\rTRAC? INT1\r*ESR?\r");
    EXPECT_DOUBLE_EQ(trace.x_increment, 5e-3 / 50000);  // 500 us per division over ten
    expect_signal(trace, 1);
    // Five periods of 1 kHz in 5 ms: rising zero crossings 10000 samples apart, peaks of 1 V.
    const auto [low, high] = std::minmax_element(trace.volts.begin(), trace.volts.end());
    EXPECT_NEAR(*high, 1.0, 0.001);
    EXPECT_NEAR(*low, -1.0, 0.001);
    int rising = 0;
    for (std::size_t i = 1; i < trace.volts.size(); ++i)
        if (trace.volts[i - 1] < -0.01 && trace.volts[i] >= -0.01) ++rising;
    EXPECT_EQ(rising, 5);
    expect_session_reads_answers();
}

TEST_F(ReadChannel, CarriageReturnsInTheRecordArriveIntact) {
    const std::string record = sim->with_state([](sim::State &s) { return sim::acquired(s, 1).binary_record(); });
    ASSERT_GT(std::count(record.begin() + 42, record.end(), '\r'), 100);
    const Trace expected = decoded(record);
    ASSERT_EQ(expected.status, VI_SUCCESS);

    const Trace trace = read_channel(0);
    ASSERT_EQ(trace.status, VI_SUCCESS);
    EXPECT_EQ(trace.count, expected.count);
    EXPECT_EQ(trace.x_increment, expected.x_increment);
    EXPECT_EQ(trace.volts, expected.volts);
}

// The second serial read takes the block from its '#' and five more bytes: m + nd + len + 7 - 200.
// Bytes in front of the block count, and nothing is left over for the status query to trip on.
namespace {

// The codes stay where the decoder takes them, at offsets 11 and 31 of the answer.
void trace_after_a_lead(sim::Context &c) {
    const std::string record = sim::acquired(c.state, 1).binary_record();
    std::string answer = "\r\n " + record + sim::kTraceTrailer;
    answer[11] = record[11];
    answer[31] = record[31];
    c.answer_bytes(std::move(answer));
}

class ReadChannelWithLead : public WaveformTest {
    std::vector<sim::Row> extra_rows() const override { return {sim::query_row("TRACe", trace_after_a_lead)}; }
};

}  // namespace

TEST_F(ReadChannelWithLead, BytesBeforeTheBlockAreReadWithIt) {
    const Trace trace = read_channel(0);
    ASSERT_EQ(trace.status, VI_SUCCESS);
    expect_signal(trace, 1);
    expect_session_reads_answers();
}

TEST_F(ReadChannel, BothRecordLayoutsGiveTheSameVolts) {
    ASSERT_EQ(setting("FORM:DINT"), "1");
    const Trace binary = read_channel(1);
    ASSERT_EQ(binary.status, VI_SUCCESS);
    clear();
    ASSERT_EQ(vqd4k18_reset(vi), VI_SUCCESS);
    ASSERT_TRUE(sim->wait_for_command("FORM:DINT", 3000));
    ASSERT_EQ(setting("FORM:DINT"), "0");
    const std::string record = sim->with_state([](sim::State &s) { return sim::acquired(s, 2).text_record(); });
    ASSERT_EQ(record.compare(0, 13, ":WAV:X:SCALe "), 0);
    const Trace text = read_channel(1);
    ASSERT_EQ(text.status, VI_SUCCESS);
    expect_signal(binary, 2);
    expect_signal(text, 2);
    EXPECT_EQ(text.volts, binary.volts);  // same counts, same scale, another zero
    expect_session_reads_answers();
}

TEST_F(ReadChannel, RangeAndTimebaseScaleTheRecord) {
    sim->with_state([](sim::State &s) {
        s.settings["VOLT2:RANG:PTP"] = "800mV";  // 0.1 V per division
        s.settings["DISP:TRAC:X:PDIV"] = "200E-6";
        s.inputs[1].amplitude_v = 0.3;
    });
    const Trace trace = read_channel(1);
    ASSERT_EQ(trace.status, VI_SUCCESS);
    expect_sent(":DISP:TRAC:STAT2?\rTRAC? INT2\r*ESR?\r");
    EXPECT_DOUBLE_EQ(trace.x_increment, 2e-3 / 50000);
    expect_signal(trace, 2);
    const auto [low, high] = std::minmax_element(trace.volts.begin(), trace.volts.end());
    EXPECT_NEAR(*high, 0.3, 17 * 0.1 / 32768);
    EXPECT_NEAR(*low, -0.3, 17 * 0.1 / 32768);
}

TEST_F(ReadChannel, InactiveChannelIsNotRead) {
    sim->with_state([](sim::State &s) { s.settings["DISP:TRAC:STAT2"] = "0"; });
    Trace trace = read_channel(1);
    EXPECT_EQ(trace.status, VQD4K18_ERROR_CHANNEL_NOT_ACTIVE);
    expect_sent(":DISP:TRAC:STAT2?\r");
    EXPECT_EQ(trace.count, -1);
    EXPECT_EQ(timeout(), 4000u);
}

TEST_F(ReadChannel, ParametersAreCheckedBeforeAnythingIsSent) {
    for (ViInt16 source : {ViInt16{2}, ViInt16{-1}}) EXPECT_EQ(read_channel(source).status, VI_ERROR_PARAMETER2);
    Trace t;
    EXPECT_EQ(vqd4k18_readChToArr(vi, 0, nullptr, &t.count, &t.x_start, &t.x_increment), VI_ERROR_PARAMETER3);
    EXPECT_EQ(vqd4k18_readChToArr(vi, 0, t.volts.data(), nullptr, &t.x_start, &t.x_increment), VI_ERROR_PARAMETER4);
    EXPECT_EQ(vqd4k18_readChToArr(vi, 0, t.volts.data(), &t.count, nullptr, &t.x_increment), VI_ERROR_PARAMETER5);
    EXPECT_EQ(vqd4k18_readChToArr(vi, 0, t.volts.data(), &t.count, &t.x_start, nullptr), VI_ERROR_PARAMETER6);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(ReadChannel, InstrumentErrorAfterTheReadIsReported) {
    sim->with_state([](sim::State &s) { s.report(sim::Error::illegal_parameter_value); });
    const Trace trace = read_channel(0);
    EXPECT_EQ(trace.status, VQD4K18_ERROR_INSTRUMENT);
    EXPECT_EQ(trace.count, 50000);  // the trace itself was delivered
}
