// vqd4k18 measure and cursors end to end: the readings printed as the driver reads them.
#include "support/cli_fixture.h"

#include "format/engineering.h"
#include "sim/commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliMeasure = CliTest;
using vqd4k18::format::engineering;

// Up to six significant digits without trailing zeros, so 100 prints as "100" and 250.5 as
// "250.5".
std::string shown(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A cursor line as the program prints it: the time from the trigger point, then the position.
std::string cursor_at(double position, double left_edge_s, double timebase_s) {
    // The screen is 10 divisions wide and holds 2000 positions. At 500 us per division one
    // position is 5 ms / 2000 = 2.5 us, so position 100 lies 250 us after the left edge.
    return engineering(left_edge_s + position * (timebase_s * 10 / 2000), "s") + " (position " + shown(position) + ")";
}

}  // namespace

// One run of the program prints seven readings. The driver then takes the same seven in a session
// of its own, and each printed line must equal the driver's value put through the same formatter.
TEST_F(CliMeasure, PrintsEachReadingAsTheDriverReadsIt) {
    struct Case {
        const char *name;
        // The driver's number for the measurement that the program knows by name.
        ViInt16 measure;
        const char *query;
        // Empty for a plain count, such as pulses.
        const char *unit;
    };
    // Phase compares two signals, so its query names both channels, the measured one first. The
    // others name channel 2 alone.
    const Case cases[] = {
        {"freq", 15, "MEAS:FREQ? INT2\r", "Hz"},      {"ptp", 2, "MEAS:PTP? INT2\r", "V"},
        {"rms", 6, "MEAS:AC? INT2\r", "V"},           {"mean", 7, "MEAS:VOLT? INT2\r", "V"},
        {"rise-overshoot", 8, "MEAS:RISE:OVER? INT2\r", "%"}, {"pulses", 17, "MEAS:PUL:COUN? INT2\r", ""},
        {"phase", 18, "MEAS:PHAS? INT2,INT1\r", "deg"},
    };
    std::vector<std::string> words = {"measure", "--channel", "2"};
    for (const Case &c : cases) words.push_back(c.name);
    const CliRun r = run(words);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // Copied before the test opens its own session. Later, the driver's readings would add the
    // same queries and hide one that the program had left out.
    const std::string sent = sim->received();
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &vi), VI_SUCCESS);
    const std::vector<std::string> lines = lines_of(r.out);
    // Stops here on a wrong count, because the loop uses each line's index to pick its case.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Case &c = cases[i];
        // Each query must directly follow a command that sets the reference to channel 2.
        EXPECT_TRUE(contains(sent, std::string("DISP:CURS:REF INT2\r") + c.query)) << c.query;
        ViReal64 reading = 0;
        // Channels count from 0 in the driver, so 1 is channel 2.
        ASSERT_EQ(vqd4k18_readMeasurement(vi, c.measure, 1, &reading), VI_SUCCESS) << c.name;
        char expected[128];
        // The name and its colon are padded to 15 characters, then one space. "rise-overshoot:"
        // fills the 15 exactly, so a longer name would push its value out of line.
        std::snprintf(expected, sizeof expected, "%-15s %s", (std::string(c.name) + ":").c_str(),
                      engineering(reading, c.unit).c_str());
        EXPECT_EQ(lines[i], expected);
    }
    vqd4k18_close(vi);
}

// Sets all three cursors, reads them with the program and with the driver, and rebuilds the
// printed text from the driver's values.
TEST_F(CliMeasure, CursorsAreSetAndReadBack) {
    const CliRun set = run({"cursors", "set", "--mode", "phase", "--channel", "2", "--t1", "100pos", "--t2", "250.5pos",
                            "--tphase", "300pos", "--auto", "on"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    // One unbroken string, so the order is fixed: channel, mode, the three positions, then auto.
    // The phase cursor travels as TIME3, and positions carry six decimals.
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
    auto at = [](double position) { return cursor_at(position, 0, 500e-6); };
    // dt is a difference of positions, so it is scaled by the 2.5 us step without adding the left
    // edge: 150.5 positions make 376.25 us. The other times go through at(), which does add the
    // edge, here 0.
    EXPECT_EQ(read.out, "cursors: phase on channel 2\nt1:     " + at(t1) + "\nt2:     " + at(t2) + "\ndt:     " +
                            engineering(dt * (500e-6 * 10 / 2000), "s") + " (" + shown(dt) + " positions)\nv1:     " +
                            engineering(v1, "V") + "\nv2:     " + engineering(v2, "V") + "\ndv:     " + engineering(dv, "V") +
                            "\ntphase: " + at(tphase) + "\nvphase: " + engineering(vphase, "V") + "\n");
    // The expected text above comes from the driver's own values. This line and the next tie it to
    // fixed figures: 250.5 - 100 = 150.5 positions, and 100 x 2.5 us = 250 us.
    EXPECT_EQ(shown(dt), "150.5");
    EXPECT_TRUE(contains(read.out, "t1:     250.0 us (position 100)\n")) << read.out;
}

// Times follow the timebase and the trigger position; cursors switched off say so alone.
TEST_F(CliMeasure, CursorTimesCountFromTheTriggerPointAndOffSaysOff) {
    // Gives a 10 ms screen with the trigger point in its middle: the left edge is at -5 ms and
    // each position is 5 us. Position 1000 is then 0 s and position 2000 is 5 ms.
    ASSERT_EQ(run({"acquire", "--timebase", "1ms", "--pretrigger", "-5"}).exit_code, 0);
    ASSERT_EQ(run({"cursors", "set", "--t1", "1000pos", "--t2", "2000pos"}).exit_code, 0);
    const CliRun read = run({"cursors", "read"});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // Neither mode nor channel was given to set, so this also pins the defaults, two cursors on
    // channel 1.
    EXPECT_TRUE(contains(read.out, "cursors: two on channel 1\n")) << read.out;
    EXPECT_TRUE(contains(read.out, "t1:     0 s (position 1000)\nt2:     5.000 ms (position 2000)\n"
                                   "dt:     5.000 ms (1000 positions)\n"))
        << read.out;

    ASSERT_EQ(run({"cursors", "set", "--mode", "off"}).exit_code, 0);
    const CliRun off = run({"cursors", "read"});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    // Compared whole: with the cursors off, no times or voltages are printed, although positions
    // were set earlier.
    EXPECT_EQ(off.out, "cursors: off\n");
}

// Cursors placed in seconds land on the positions of those times and read back as them; a plain
// read keeps the channel they are on; --auto alone keeps the positions that were set.
TEST_F(CliMeasure, CursorsInSecondsRoundTripOnTheirOwnChannel) {
    ASSERT_EQ(run({"acquire", "--timebase", "1ms", "--pretrigger", "-5"}).exit_code, 0);
    const CliRun set = run({"cursors", "set", "--channel", "2", "--t1", "1ms", "--t2", "-1000us"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    // -5 ms at the left edge, 5 us per position.
    EXPECT_TRUE(contains(sim->received(), "DISP:CURS:TIME1:POS 1200.000000\r")) << sim->received();
    // (-1 ms + 5 ms) / 5 us = 800. The same sum for 1 ms gives 6 ms / 5 us = 1200.
    EXPECT_TRUE(contains(sim->received(), "DISP:CURS:TIME2:POS 800.000000\r"));

    // Leaves only what the read sends, for the check that it does not move the cursors.
    sim->clear_received();
    const CliRun read = run({"cursors", "read"});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // No --channel was given, so channel 2 must have been learned from the instrument. The
    // positions turn back into the very times that were set.
    EXPECT_TRUE(contains(read.out, "cursors: two on channel 2\nt1:     1.000 ms (position 1200)\n"
                                   "t2:     -1.000 ms (position 800)\n"))
        << read.out;
    EXPECT_FALSE(contains(sim->received(), "DISP:CURS:REF INT1")) << "reading moved the cursors to channel 1";

    // The set command above sent these positions too. Without clearing, that older copy would
    // satisfy the check below.
    sim->clear_received();
    // The positions are not given here, yet they are sent again as they stood, 1200 and 800, and
    // not as defaults.
    ASSERT_EQ(run({"cursors", "set", "--channel", "2", "--auto", "on"}).exit_code, 0);
    EXPECT_TRUE(contains(sim->received(), "DISP:CURS:TIME1:POS 1200.000000\rDISP:CURS:TIME2:POS 800.000000\r"
                                          "DISP:CURS:AUTO:STAT 1\r"))
        << sim->received();

    // Off the screen, a time is refused before anything moves.
    const CliRun off_screen = run({"cursors", "set", "--t1", "30ms"});
    // Exit code 1 and not 2: whether 30 ms fits depends on the instrument's timebase and trigger
    // position. A screen position has fixed limits and is refused with 2, before anything is sent.
    EXPECT_EQ(off_screen.exit_code, 1);
    EXPECT_TRUE(contains(off_screen.err, "--t1: 30.00 ms is off the screen (-5.000 ms to 5.000 ms)")) << off_screen.err;
}

namespace {

// Accepts the query and sends nothing back, since it never calls answer on the context.
void no_answer(sim::Context &) {}

}  // namespace

// An instrument that does not answer the queries the driver never sends: the times and the
// channel are unknown, the readings still come.
TEST_F(CliMeasure, CursorsReadWithoutTheUndocumentedAnswers) {
    // Silences two queries: the sweep offset, needed to turn positions into times, and the cursor
    // reference, which tells the channel.
    sim::Simulator::Options options;
    options.extra_rows = {sim::query_row("SWEep:OFFSet:TIME", no_answer), sim::query_row("DISPlay:CURSor:REFerence", no_answer)};
    restart_simulator(options);
    // Positions go out as given and need no timebase, so set still succeeds here.
    ASSERT_EQ(run({"cursors", "set", "--t1", "100pos", "--t2", "300pos"}).exit_code, 0);
    const CliRun read = run({"cursors", "read"});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // Without an answer the program falls back to channel 1 and says so, and it prints the
    // position without inventing a time for it.
    EXPECT_TRUE(contains(read.out, "cursors: two on channel 1 (the instrument does not say which: channel 1 read)\n"
                                   "t1:     position 100, time unknown\n"))
        << read.out;
    // A time can only be placed when the left edge is known, so this fails where the positions
    // above worked, and the message points to the form that does.
    const CliRun in_seconds = run({"cursors", "set", "--t1", "1ms"});
    EXPECT_EQ(in_seconds.exit_code, 1);
    EXPECT_TRUE(contains(in_seconds.err, "give a screen position (500pos)")) << in_seconds.err;
}

// --repeat 5 gives the statistics of five readings, acquiring between them; the instrument
// here answers five different frequencies in turn, so single readings give the same five.
namespace {

// They add up to 5000, so the mean is 1000. The squared deviations add up to 3.125, which gives a
// standard deviation of about 0.884 Hz. All five are exact in binary, so the order of adding does
// not change the sum.
const double kFrequencies[] = {999.5, 1000.25, 1001.0, 998.75, 1000.5};
// Never reset between runs. Any five answers in a row still hold each value once, so a repeat of
// five gives the same statistics wherever the count stands.
std::atomic<int> frequency_answers{0};

// Answers with the next value of the five and starts over after the last. Six significant digits
// are just enough for 1000.25; a value with more would be rounded here and no longer match the
// statistics computed from the array.
void varying_frequency(sim::Context &c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", kFrequencies[frequency_answers++ % 5]);
    c.answer(text);
}

}  // namespace

// Computes minimum, maximum, mean and deviation from the array itself, then expects the program to
// print the same from the answers it collected.
TEST_F(CliMeasure, RepeatGivesTheStatisticsOfSingleReadings) {
    sim::Simulator::Options options;
    options.extra_rows = {sim::query_row("MEASure:FREQuency", varying_frequency)};
    restart_simulator(options);

    const std::vector<double> singles(std::begin(kFrequencies), std::end(kFrequencies));
    double sum = 0, squares = 0;
    for (const double v : singles) sum += v;
    const double mean = sum / 5;
    for (const double v : singles) squares += (v - mean) * (v - mean);
    const double low = *std::min_element(singles.begin(), singles.end());
    const double high = *std::max_element(singles.begin(), singles.end());

    // Needed for the count of acquisitions below, which must cover this run alone.
    sim->clear_received();
    const CliRun repeated = run({"measure", "freq", "ptp", "--repeat", "5"});
    ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
    const std::vector<std::string> lines = lines_of(repeated.out);
    ASSERT_EQ(lines.size(), 2u) << repeated.out;
    // The sum of squares is divided by 4, one less than the five readings: this is the sample
    // standard deviation.
    EXPECT_EQ(lines[0], "freq:           count 5, min " + engineering(low, "Hz") + ", max " + engineering(high, "Hz") +
                            ", mean " + engineering(mean, "Hz") + ", std dev " + engineering(std::sqrt(squares / 4), "Hz"));
    // The first 30 characters end right after "min 2", so only the leading digit of the reading is
    // pinned.
    EXPECT_EQ(lines[1].compare(0, 30, "ptp:            count 5, min 2"), 0) << lines[1];
    // The simulator's peak-to-peak value does not vary, so its spread is exactly zero.
    EXPECT_TRUE(contains(lines[1], "std dev 0 V")) << lines[1];
    // An acquisition between the rounds of readings.
    EXPECT_EQ(count_of(sim->received(), "TRIG:RUN:STAT 1\r"), 4u);

    // --json holds the same figures.
    const CliRun json = run({"measure", "freq", "--repeat", "5", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "{\"channel\":1,\"repeat\":5,\"measurements\":[{\"name\":\"freq\",\"unit\":\"Hz\",\"count\":5,"))
        << json.out;
    char figures[160];
    // JSON carries plain numbers in the base unit with up to ten significant digits, not the
    // scaled text of the normal output.
    std::snprintf(figures, sizeof figures, "\"min\":%.10g,\"max\":%.10g,\"mean\":%.10g", low, high, mean);
    EXPECT_TRUE(contains(json.out, figures)) << json.out << " " << figures;
    const CliRun single_json = run({"measure", "freq", "--json"});
    // Without --repeat the entry has a single "value" in place of the statistics.
    EXPECT_TRUE(contains(single_json.out, "\"name\":\"freq\",\"unit\":\"Hz\",\"value\":")) << single_json.out;
}

TEST_F(CliMeasure, BadWordsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    // The limits are tried from both sides: 3000pos is past 2000, and -0.1pos lies just below 0
    // and must be taken as a value although it starts with a dash. A bad position is refused even
    // with --mode off. A bare 100 is refused because it could be a time or a position.
    const Case cases[] = {
        {{"measure"}, "missing a measurement name: one of min, max, ptp"},
        {{"measure", "freq", "speed"}, "'speed' is not one of min, max"},
        {{"measure", "freq", "--channel", "3"}, "--channel: '3' is not one of 1 or 2"},
        {{"measure", "freq", "--repeat", "0"}, "--repeat: 0 is not a count of one or more"},
        {{"cursors"}, "missing set or read"},
        {{"cursors", "move"}, "action: 'move' is not one of set or read"},
        {{"cursors", "set", "--mode", "three"}, "--mode: 'three' is not one of off, two or phase"},
        {{"cursors", "set", "--mode", "off", "--t1", "3000pos"}, "--t1: 3000pos is outside the screen positions 0pos to 2000pos"},
        {{"cursors", "set", "--tphase", "-0.1pos"}, "--tphase: -0.1pos is outside the screen positions 0pos to 2000pos"},
        {{"cursors", "set", "--t1", "100"}, "--t1: '100' needs its unit: a time (250us) or a screen position (500pos)"},
        {{"cursors", "set", "--auto", "maybe"}, "--auto: 'maybe' is not one of off or on"},
        {{"cursors", "read", "--mode", "two"}, "--mode, --auto and the positions belong to set"},
        {{"cursors", "read", "--t2", "5pos"}, "--mode, --auto and the positions belong to set"},
    };
    for (const Case &c : cases) {
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // No row may have reached the instrument, not even to ask for its timebase.
    EXPECT_TRUE(sim->received().empty());
}
