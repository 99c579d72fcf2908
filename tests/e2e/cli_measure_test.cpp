// vqd4k18 measure and cursors end to end: the readings printed as the driver reads them.
#include "support/cli_fixture.h"

#include "sim/commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliMeasure = CliTest;

std::string shown(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

TEST_F(CliMeasure, PrintsEachReadingAsTheDriverReadsIt) {
    struct Case {
        const char *name;
        ViInt16 measure;
        const char *query;
        const char *unit;
    };
    const Case cases[] = {
        {"freq", 15, "MEAS:FREQ? INT2\r", " Hz"},      {"ptp", 2, "MEAS:PTP? INT2\r", " V"},
        {"rms", 6, "MEAS:AC? INT2\r", " V"},           {"mean", 7, "MEAS:VOLT? INT2\r", " V"},
        {"rise-overshoot", 8, "MEAS:RISE:OVER? INT2\r", " %"}, {"pulses", 17, "MEAS:PUL:COUN? INT2\r", ""},
        {"phase", 18, "MEAS:PHAS? INT2,INT1\r", " deg"},
    };
    std::vector<std::string> words = {"measure", "--channel", "2"};
    for (const Case &c : cases) words.push_back(c.name);
    const CliRun r = run(words);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string sent = sim->received();
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &vi), VI_SUCCESS);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_TRUE(contains(sent, std::string("DISP:CURS:REF INT2\r") + c.query)) << c.query;
        ViReal64 reading = 0;
        ASSERT_EQ(vqd4k18_readMeasurement(vi, c.measure, 1, &reading), VI_SUCCESS) << c.name;
        char expected[128];
        std::snprintf(expected, sizeof expected, "%-15s %s%s", (std::string(c.name) + ":").c_str(),
                      shown(reading).c_str(), c.unit);
        EXPECT_EQ(lines[i], expected);
    }
    vqd4k18_close(vi);
}

TEST_F(CliMeasure, CursorsAreSetAndReadBack) {
    const CliRun set = run({"cursors", "set", "--mode", "phase", "--channel", "2", "--t1", "100", "--t2", "250.5",
                            "--tphase", "300", "--auto", "on"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_TRUE(contains(sim->received(),
                         "DISP:CURS:REF INT2\rDISP:CURS:STAT OFF;PHASE:STAT ON\rDISP:CURS:TIME1:POS 100.000000\r"
                         "DISP:CURS:TIME2:POS 250.500000\rDISP:CURS:TIME3:POS 300.000000\rDISP:CURS:AUTO:STAT 1\r"));

    const CliRun read = run({"cursors", "read", "--channel", "2"});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &vi), VI_SUCCESS);
    ViReal64 t1, t2, dt, tphase = -1, v1, v2, dv, vphase = -1;
    ASSERT_EQ(vqd4k18_readCursors(vi, 1, &t1, &t2, &dt, &tphase, &v1, &v2, &dv, &vphase), VI_SUCCESS);
    vqd4k18_close(vi);
    // The default screen: 500 us per division from the trigger point, 2000 positions across.
    auto at = [](double position) { return shown(position * 10 * 500e-6 / 2000) + " s"; };
    EXPECT_EQ(read.out, "cursors: phase on channel 2\nt1:     " + shown(t1) + " (" + at(t1) + ")\nt2:     " + shown(t2) +
                            " (" + at(t2) + ")\ndt:     " + shown(dt) + " (" + at(dt) + ")\nv1:     " + shown(v1) +
                            " V\nv2:     " + shown(v2) + " V\ndv:     " + shown(dv) + " V\ntphase: " + shown(tphase) +
                            " (" + at(tphase) + ")\nvphase: " + shown(vphase) + " V\n");
    EXPECT_EQ(shown(dt), "150.5");
    EXPECT_TRUE(contains(read.out, "t1:     100 (0.00025 s)\n")) << read.out;
}

// Times follow the timebase and the trigger position; cursors switched off say so alone.
TEST_F(CliMeasure, CursorTimesCountFromTheTriggerPointAndOffSaysOff) {
    ASSERT_EQ(run({"acquire", "--timebase", "1ms", "--pretrigger", "-5"}).exit_code, 0);
    ASSERT_EQ(run({"cursors", "set", "--t1", "1000", "--t2", "2000"}).exit_code, 0);
    const CliRun read = run({"cursors", "read"});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_TRUE(contains(read.out, "cursors: two on channel 1\n")) << read.out;
    EXPECT_TRUE(contains(read.out, "t1:     1000 (0 s)\nt2:     2000 (0.005 s)\ndt:     1000 (0.005 s)\n")) << read.out;

    ASSERT_EQ(run({"cursors", "set", "--mode", "off"}).exit_code, 0);
    const CliRun off = run({"cursors", "read"});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "cursors: off\n");
}

// --repeat 5 gives the statistics of five readings, acquiring between them; the instrument
// here answers five different frequencies in turn, so single readings give the same five.
namespace {

const double kFrequencies[] = {999.5, 1000.25, 1001.0, 998.75, 1000.5};
std::atomic<int> frequency_answers{0};

void varying_frequency(sim::Context &c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", kFrequencies[frequency_answers++ % 5]);
    c.answer(text);
}

}  // namespace

TEST_F(CliMeasure, RepeatGivesTheStatisticsOfSingleReadings) {
    sim::Simulator::Options options;
    options.extra_rows = {sim::query_row("MEASure:FREQuency", varying_frequency)};
    restart_simulator(options);

    std::vector<double> singles;
    for (int i = 0; i < 5; ++i) {
        const CliRun one = run({"measure", "freq"});
        ASSERT_EQ(one.exit_code, 0) << one.err;
        double value = 0;
        ASSERT_EQ(std::sscanf(one.out.c_str(), "freq: %lf Hz", &value), 1) << one.out;
        singles.push_back(value);
    }
    double sum = 0, squares = 0;
    for (const double v : singles) sum += v;
    const double mean = sum / 5;
    for (const double v : singles) squares += (v - mean) * (v - mean);
    const double low = *std::min_element(singles.begin(), singles.end());
    const double high = *std::max_element(singles.begin(), singles.end());

    sim->clear_received();
    const CliRun repeated = run({"measure", "freq", "ptp", "--repeat", "5"});
    ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
    const std::vector<std::string> lines = lines_of(repeated.out);
    ASSERT_EQ(lines.size(), 2u) << repeated.out;
    EXPECT_EQ(lines[0], "freq:           count 5, min " + shown(low) + " Hz, max " + shown(high) + " Hz, mean " +
                            shown(mean) + " Hz, std dev " + shown(std::sqrt(squares / 4)) + " Hz");
    EXPECT_EQ(lines[1].compare(0, 30, "ptp:            count 5, min 2"), 0) << lines[1];
    EXPECT_TRUE(contains(lines[1], "std dev 0 V")) << lines[1];
    // An acquisition between the rounds of readings.
    EXPECT_EQ(count_of(sim->received(), "TRIG:RUN:STAT 1\r"), 4u);

    // --json holds the same figures.
    const CliRun json = run({"measure", "freq", "--repeat", "5", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "{\"channel\":1,\"repeat\":5,\"measurements\":[{\"name\":\"freq\",\"unit\":\"Hz\",\"count\":5,"))
        << json.out;
    char figures[160];
    std::snprintf(figures, sizeof figures, "\"min\":%.10g,\"max\":%.10g,\"mean\":%.10g", low, high, mean);
    EXPECT_TRUE(contains(json.out, figures)) << json.out << " " << figures;
    const CliRun single_json = run({"measure", "freq", "--json"});
    EXPECT_TRUE(contains(single_json.out, "\"name\":\"freq\",\"unit\":\"Hz\",\"value\":")) << single_json.out;
}

TEST_F(CliMeasure, BadWordsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    const Case cases[] = {
        {{"measure"}, "missing a measurement name: one of min, max, ptp"},
        {{"measure", "freq", "speed"}, "'speed' is not one of min, max"},
        {{"measure", "freq", "--channel", "3"}, "--channel: '3' is not one of 1 or 2"},
        {{"measure", "freq", "--repeat", "0"}, "--repeat: 0 is not a count of one or more"},
        {{"cursors"}, "missing set or read"},
        {{"cursors", "move"}, "action: 'move' is not one of set or read"},
        {{"cursors", "set", "--mode", "three"}, "--mode: 'three' is not one of off, two or phase"},
        {{"cursors", "set", "--mode", "off", "--t1", "3000"}, "--t1: 3000 is outside the screen positions 0 to 2000"},
        {{"cursors", "set", "--tphase", "-0.1"}, "--tphase: -0.1 is outside the screen positions 0 to 2000"},
        {{"cursors", "set", "--auto", "maybe"}, "--auto: 'maybe' is not one of off or on"},
        {{"cursors", "read", "--mode", "two"}, "--mode, --auto and the positions belong to set"},
        {{"cursors", "read", "--t2", "5"}, "--mode, --auto and the positions belong to set"},
    };
    for (const Case &c : cases) {
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(sim->received().empty());
}
