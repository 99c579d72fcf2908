// Captures kept as test data, served to the driver: two taken from the simulator, and two edited by
// hand to hold what the simulator never answers (an error waiting in the queue at open, a trace
// whose block stops part-way).
#include "support/replay_fixture.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// VQD4K18_CAPTURES has to be defined by the build as a string: the folder of the kept captures,
// without a slash at the end.
std::string capture(const std::string &name) { return std::string(VQD4K18_CAPTURES) + "/" + name; }

// A kept capture served on serial port 7, and a session opened to it.
struct Replaying {
    // The replay already runs when the body starts, so its device path can be put on port 7 before
    // the driver opens that port. A failed open is only recorded, as a constructor cannot use
    // ASSERT; vi then stays VI_NULL.
    explicit Replaying(const std::string &name, ReplayOptions options = {}) : replay(capture(name), options) {
        ports.assign(7, replay.device_path());
        EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    }
    // Closes first, so that what the driver sends on closing is also held against the capture.
    // Each test that uses this type thus checks on leaving that the session never departed from
    // it.
    ~Replaying() {
        if (vi != VI_NULL) vqd4k18_close(vi);
        EXPECT_EQ(replay.departure(), "");
    }
    // Declared first and so destroyed last: port 7 stays mapped until the replay is gone.
    PortMap ports;
    StartedReplay replay;
    ViSession vi = VI_NULL;
};

struct ErrorEntry {
    ViStatus status;
    ViInt32 code;
    std::string message;
};

ErrorEntry error_entry(ViSession vi) {
    ErrorEntry entry{};
    ViChar message[256] = {};
    entry.status = vqd4k18_errorQuery(vi, &entry.code, message);
    entry.message = message;
    return entry;
}

TEST(ReplayedCaptures, TheErrorQueueSaysWhatTheCaptureHolds) {
    // The quotes and the final carriage return belong to the expected text: the driver hands the
    // message on as the instrument wrote it.
    const struct {
        const char *capture;
        ViInt32 code;
        const char *message;  // as the instrument wrote it
    } cases[] = {
        {"identity.cap", 0, "\"No error\"\r"},
        {"error_in_queue.cap", -222, "\"Data out of range\"\r"},
    };
    for (const auto &c : cases) {
        Replaying replaying(c.capture);
        ViChar driver[256] = {}, instrument[256] = {};
        // A replay answers in the order of the capture, so the revision query has to come before
        // the error query here. Swapping them would count as a departure.
        ASSERT_EQ(vqd4k18_revisionQuery(replaying.vi, driver, instrument), VI_SUCCESS) << c.capture;
        EXPECT_STREQ(instrument, "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0\r") << c.capture;
        const ErrorEntry entry = error_entry(replaying.vi);
        EXPECT_EQ(entry.status, VI_SUCCESS) << c.capture;
        EXPECT_EQ(entry.code, c.code) << c.capture;
        EXPECT_EQ(entry.message, c.message) << c.capture;
    }
}

// The arrays have their full size from the start, since the driver writes through a bare pointer.
// samples stays 0 unless the driver sets it.
struct Trace {
    ViStatus status;
    std::vector<ViReal64> volts = std::vector<ViReal64>(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
};

Trace read_trace(ViSession vi) {
    Trace t{};
    ViChar driver[256] = {}, instrument[256] = {};
    // These two queries are made for their place in the capture, ahead of the trace; their results
    // are not used. Without them the replay would meet the trace query too early.
    vqd4k18_revisionQuery(vi, driver, instrument);
    ViInt32 code = 0;
    ViChar message[256] = {};
    vqd4k18_errorQuery(vi, &code, message);
    t.status = vqd4k18_readChToArr(vi, 0, t.volts.data(), &t.samples, &t.start, &t.interval);
    return t;
}

TEST(ReplayedCaptures, ATraceAndItsMeasurementComeBackAsTheSimulatorGaveThem) {
    Replaying replaying("trace.cap");
    const Trace t = read_trace(replaying.vi);
    ASSERT_EQ(t.status, VI_SUCCESS);
    EXPECT_EQ(t.samples, VQD4K18_TRACE_SAMPLES);
    // Interval times samples is the length of the screen: 10 * 500 us = 5 ms.
    EXPECT_DOUBLE_EQ(t.interval * t.samples, 5e-3);  // ten divisions of the default timebase
    const auto [low, high] = std::minmax_element(t.volts.begin(), t.volts.end());
    EXPECT_NEAR(*low, -1.0, 0.01);
    EXPECT_NEAR(*high, 1.0, 0.01);
    ViReal64 frequency = 0;
    // Measurement 15 is the frequency and reference 1 is input 2, the 1 kHz square. It comes after
    // the trace because the capture holds it there.
    ASSERT_EQ(vqd4k18_readMeasurement(replaying.vi, 15, 1, &frequency), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(frequency, 1000.0);
}

TEST(ReplayedCaptures, ABlockThatStopsPartWayTimesOutAndIsNotDecoded) {
    // Declared before the session is opened and kept to the end of the test, so the shorter
    // timeout covers the trace read.
    const ShortTransferTimeout short_transfer(300);
    Replaying replaying("cut_trace.cap");
    const auto before = std::chrono::steady_clock::now();
    const Trace t = read_trace(replaying.vi);
    EXPECT_EQ(t.status, VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // The part of the block that did arrive must not be passed off as a shorter trace.
    EXPECT_EQ(t.samples, 0);
    // Shows that the timeout came from the end of the cut block and not from a driver that asked
    // for something else.
    EXPECT_TRUE(replaying.replay.service.served_whole()) << replaying.replay.service.summary();
}

TEST(ReplayedCaptures, LoopServesTheCaptureAgainToTheNextSession) {
    PortMap ports;
    // The last option, true, makes the replay begin again once the capture has been served to its
    // end.
    StartedReplay replay(capture("identity.cap"), {sim::ReplayPace::fast, sim::ReplayMatch::exact, true});
    ports.assign(7, replay.device_path());
    // Each round sends exactly what the capture holds: open, revision query, error query, close.
    // One query more or less would put the next round out of step.
    for (int session = 0; session < 3; ++session) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &vi), VI_SUCCESS) << session;
        ViChar driver[256] = {}, instrument[256] = {};
        EXPECT_EQ(vqd4k18_revisionQuery(vi, driver, instrument), VI_SUCCESS) << session;
        EXPECT_EQ(error_entry(vi).code, 0) << session;
        vqd4k18_close(vi);
    }
    EXPECT_EQ(replay.departure(), "");
    EXPECT_TRUE(replay.service.served_whole());
    // Three rounds make three whole passes, which the summary counts. Change this text together
    // with the number of rounds.
    EXPECT_NE(replay.service.summary().find("(3 times whole before)"), std::string::npos) << replay.service.summary();
}

}  // namespace
