// Trace answers that go wrong on the line: each gives its status, and afterwards the session
// reads the next answer normally whenever the line is still there.
#include "support/waveform_fixture.h"

#include <chrono>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class TraceFaults : public WaveformTest {
protected:
    // The fault acts on the trace answer, not on the channel check before it.
    Trace read_with_fault(sim::Fault fault) {
        fault.next_answer_to = "TRACe";
        sim->set_fault(fault);
        return read_channel(0);
    }
};

sim::Fault rewritten(std::function<std::string(std::string)> rewrite) {
    sim::Fault fault;
    fault.rewrite_next = std::move(rewrite);
    return fault;
}

}  // namespace

TEST_F(TraceFaults, MalformedBlocksAreRefusedAndTheirRestDiscarded) {
    struct Case {
        const char *what;
        std::function<std::string(std::string)> rewrite;
    };
    const Case cases[] = {
        {"header without digits", [](std::string a) { return a.erase(1, 7); }},
        {"digit count 0", [](std::string a) { return a.replace(1, 1, "0"); }},
        {"letters in the length", [](std::string a) { return a.replace(3, 2, "xx"); }},
        {"no '#' at all", [](std::string a) { return a.replace(0, 1, "$"); }},
        {"larger than the buffer",
         [](std::string a) { return a.replace(0, 8, "#6300034").insert(1000, std::string(100000, '\r')); }},
    };
    for (const Case &c : cases) {
        const Trace trace = read_with_fault(rewritten(c.rewrite));
        EXPECT_EQ(trace.status, VQD4K18_ERROR_INTERPRETING_RESPONSE) << c.what;
        EXPECT_EQ(trace.count, -1) << c.what;
        expect_session_reads_answers();
        // And the next trace is whole again.
        EXPECT_EQ(read_channel(0).status, VI_SUCCESS) << c.what;
    }
}

TEST_F(TraceFaults, BlockCutShortTimesOutAndPutsTheSessionBack) {
    // Longer than the session's own 4 s, so the wait still tells which time-out ended the read.
    const ShortTransferTimeout short_transfers(6000);
    sim::Fault cut;
    cut.cut_next_after = 150000;
    const auto start = std::chrono::steady_clock::now();
    const Trace trace = read_with_fault(cut);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(trace.status, VI_ERROR_TMO);
    EXPECT_EQ(trace.count, -1);
    EXPECT_GE(waited, std::chrono::milliseconds(5500));  // the transfer's own time-out
    expect_session_reads_answers();
}

TEST_F(TraceFaults, HangUpInTheMiddleOfTheBlock) {
    sim::Fault hang_up;
    hang_up.hang_up_next_after = 100000;
    const Trace trace = read_with_fault(hang_up);
    EXPECT_EQ(trace.status, VI_ERROR_CONN_LOST);
    EXPECT_EQ(trace.count, -1);
    EXPECT_EQ(timeout(), 4000u);
    EXPECT_EQ(end_in(), VI_ASRL_END_TERMCHAR);
}
