// The replay's walk through a capture: which bytes it answers, with what, when, and how it says
// that a client departed from the capture.
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vqd4k18;
using platform::CapturedExchange;
using platform::TraceDirection;
using sim::Replay;
using sim::ReplayMatch;
using sim::ReplayPace;
using sim::ReplayScript;

namespace {

CapturedExchange exchange(double time, TraceDirection direction, std::string bytes, std::string status = "VI_SUCCESS") {
    static std::size_t line = 0;
    CapturedExchange e;
    e.time = time;
    e.direction = direction;
    e.bytes = std::move(bytes);
    e.status = std::move(status);
    e.line = ++line;
    return e;
}

// Holds the cases that the walk must tell apart: two writes in a row, a block split across reads,
// dropped bytes and a read that timed out. The times are in seconds.
const std::vector<CapturedExchange> kSession = {
    exchange(10.000, TraceDirection::write, "*IDN?\r"),
    exchange(10.002, TraceDirection::read, "MAKER,MODEL,1,2\r"),
    exchange(10.010, TraceDirection::write, "MMEM:DATA \"A.TXT\",#13abc\r"),
    exchange(10.011, TraceDirection::write, "TRAC? INT1\r"),
    exchange(10.020, TraceDirection::read, "#15", "VI_SUCCESS_MAX_CNT"),
    exchange(10.021, TraceDirection::read, "\x01\r\x02\x03\x04\r\n"),
    exchange(10.030, TraceDirection::dropped, "LATE\r"),
    exchange(10.040, TraceDirection::write, "SYST:ERR?\r"),
    exchange(14.040, TraceDirection::read, "0,\"No", "VI_ERROR_TMO"),
};

// Puts the pieces together for tests that care about the bytes and not about how the capture
// divided them.
std::string joined(const std::vector<sim::ReplayPiece> &pieces) {
    std::string bytes;
    for (const auto &piece : pieces) bytes += piece.bytes;
    return bytes;
}

TEST(Replay, EachCommandGetsWhatFollowedItInTheCaptureAtItsPace) {
    const ReplayScript script = ReplayScript::from_exchanges(kSession, ReplayPace::recorded);
    ASSERT_EQ(script.steps.size(), 3u);
    EXPECT_EQ(script.steps[1].command, "MMEM:DATA \"A.TXT\",#13abc\rTRAC? INT1\r");
    Replay replay(script, ReplayMatch::exact);

    // Byte by byte: nothing is answered before the command is whole.
    for (const char c : std::string("*IDN?")) EXPECT_TRUE(replay.receive(std::string(1, c)).answers.empty());
    const Replay::Outcome identity = replay.receive("\r");
    ASSERT_EQ(identity.answers.size(), 1u);
    EXPECT_EQ(identity.answers[0].bytes, "MAKER,MODEL,1,2\r");
    // Delays are in microseconds: 10.002 - 10.000 s gives 2000.
    EXPECT_EQ(identity.answers[0].delay.count(), 2000);

    const Replay::Outcome trace = replay.receive("MMEM:DATA \"A.TXT\",#13abc\rTRAC? INT1\r");
    // The two reads and the dropped bytes stay separate pieces, each with its own delay: 10.020 -
    // 10.011, 10.021 - 10.020 and 10.030 - 10.021 s.
    ASSERT_EQ(trace.answers.size(), 3u);
    EXPECT_EQ(joined(trace.answers), std::string("#15\x01\r\x02\x03\x04\r\nLATE\r"));
    EXPECT_EQ(trace.answers[0].delay.count(), 9000);   // from the last write of the command
    EXPECT_EQ(trace.answers[1].delay.count(), 1000);   // from the piece before
    EXPECT_EQ(trace.answers[2].delay.count(), 9000);   // what the client dropped was sent too

    const Replay::Outcome error = replay.receive("SYST:ERR?\r");
    ASSERT_EQ(error.answers.size(), 1u);
    // The 4 s between write and read in the capture were the client's timeout running out, so they
    // say nothing about when the bytes came.
    EXPECT_EQ(error.answers[0].delay.count(), 0);  // a read that timed out: its bytes go at once
    EXPECT_TRUE(replay.finished());
    EXPECT_FALSE(error.mismatch);

    // The script had been served to its end; a restart makes the first command valid again.
    replay.restart();
    EXPECT_EQ(replay.receive("*IDN?\r").answers.size(), 1u);
}

TEST(Replay, FastPaceAnswersAtOnce) {
    const ReplayScript script = ReplayScript::from_exchanges(kSession, ReplayPace::fast);
    for (const auto &step : script.steps)
        for (const auto &piece : step.answer) EXPECT_EQ(piece.delay.count(), 0);
}

TEST(Replay, TheFirstDepartureEndsItWithAReport) {
    // The cases send several commands in one call, so receive must go on to the next step within
    // the same bytes. Differences are counted from 1: in MMEM:DATA "B.TXT" the B is byte 12.
    // Matching by names lets the quoted file name differ, even in length, but not the block: abd
    // departs from abc at its last byte.
    const ReplayScript script = ReplayScript::from_exchanges(kSession, ReplayPace::fast);
    struct Case {
        ReplayMatch match;
        std::string sent;
        bool departs;
        std::string report;  // a part of it
    } cases[] = {
        {ReplayMatch::exact, "*IDN?\rTRAC? INT2\r", true,
         "command 2 of 3 (capture line 3) expected \"MMEM:DATA \\\"A.TXT\\\",#13abc\\rTRAC? INT1\\r\", received \"T\""},
        {ReplayMatch::exact, "*IDN?\rMMEM:DATA \"B.TXT\",#13abc\rTRAC? INT1\r", true, "first difference at byte 12"},
        {ReplayMatch::names, "*IDN?\rMMEM:DATA \"LONGER.TXT\",#13abc\rTRAC? INT1\r", false, ""},
        {ReplayMatch::names, "*IDN?\rMMEM:DATA \"B.TXT\",#13abd\r", true, "expected \"c\\rTRAC? INT1\\r\" there"},
        {ReplayMatch::exact, "*IDN?\rMMEM:DATA \"A.TXT\",#13abc\rTRAC? INT1\rSYST:ERR?\r*RST\r", true,
         "the capture has ended (3 commands served), received \"*RST\\r\""},
    };
    for (const Case &c : cases) {
        Replay replay(script, c.match);
        const Replay::Outcome outcome = replay.receive(c.sent);
        ASSERT_EQ(outcome.mismatch.has_value(), c.departs) << c.sent;
        // A case that matches has no report, and the lines below would dereference an empty
        // optional.
        if (!c.departs) continue;
        EXPECT_NE(outcome.mismatch->find(c.report), std::string::npos) << *outcome.mismatch;
        // Once departed, it stays departed and answers nothing more.
        const Replay::Outcome after = replay.receive("*IDN?\r");
        EXPECT_TRUE(after.answers.empty());
        // The first report is kept; a command that would be valid at the start does not replace
        // it.
        EXPECT_EQ(after.mismatch, outcome.mismatch);
    }
}

TEST(Replay, WhatWaitedBeforeTheFirstCommandIsServedAtOnce) {
    const std::vector<CapturedExchange> exchanges = {
        exchange(1.0, TraceDirection::dropped, "STALE\r"),
        exchange(1.5, TraceDirection::write, "*OPC?\r"),
        exchange(1.6, TraceDirection::read, "1\r"),
    };
    const ReplayScript script = ReplayScript::from_exchanges(exchanges, ReplayPace::recorded);
    Replay replay(script, ReplayMatch::exact);
    // Bytes recorded before the first write belong to no command, so a call with no input has to
    // hand them out.
    EXPECT_EQ(joined(replay.receive("").answers), "STALE\r");
    EXPECT_EQ(joined(replay.receive("*OPC?\r").answers), "1\r");
}

}  // namespace
