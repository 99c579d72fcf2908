// vqd4k18 measure and cursors end to end: the readings printed as the driver reads them.
#include "support/cli_fixture.h"

#include <cstdio>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliMeasure = CliTest;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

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
    EXPECT_EQ(read.out, "t1:     " + shown(t1) + "\nt2:     " + shown(t2) + "\ndt:     " + shown(dt) +
                            "\nv1:     " + shown(v1) + " V\nv2:     " + shown(v2) + " V\ndv:     " + shown(dv) +
                            " V\ntphase: " + shown(tphase) + "\nvphase: " + shown(vphase) + " V\n");
    EXPECT_EQ(shown(dt), "150.5");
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
