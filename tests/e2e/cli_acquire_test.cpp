// vqd4k18 acquire end to end: the settings it sends, the CSV and SVG it writes, every
// timebase, and the combinations it refuses before anything is sent.
#include "support/cli_fixture.h"

#include "sim/commands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <regex>
#include <sstream>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliAcquire = CliTest;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Row {
    double time, volts;
};

// The CSV as written: its header, then "time,volts" rows.
std::vector<Row> parse_csv(const std::string &text, std::string &header) {
    std::vector<Row> rows;
    std::vector<std::string> lines = lines_of(text);
    header = lines.empty() ? "" : lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        Row row{};
        char tail = 0;
        if (std::sscanf(lines[i].c_str(), "%lf,%lf%c", &row.time, &row.volts, &tail) != 2) {
            ADD_FAILURE() << "row " << i << ": " << lines[i];
            break;
        }
        rows.push_back(row);
    }
    return rows;
}

// The number after "label:" in the program's report.
double reported(const std::string &out, const std::string &label) {
    std::smatch match;
    const std::regex pattern(label + R"(:\s+(\S+))");
    if (!std::regex_search(out, match, pattern)) {
        ADD_FAILURE() << "no " << label << " in " << out;
        return NAN;
    }
    return std::stod(match[1]);
}

struct Trace {
    std::vector<ViReal64> volts;
    ViReal64 interval = 0;
};

// The same trace read by the driver itself, for comparison.
Trace read_directly(ViInt16 source) {
    Trace trace;
    trace.volts.resize(VQD4K18_TRACE_SAMPLES);
    ViSession vi = VI_NULL;
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    ViInt32 samples = 0;
    ViReal64 start = 0;
    EXPECT_EQ(vqd4k18_readChToArr(vi, source, trace.volts.data(), &samples, &start, &trace.interval), VI_SUCCESS);
    trace.volts.resize(static_cast<std::size_t>(samples));
    vqd4k18_close(vi);
    return trace;
}

bool xml_is_well_formed(const std::string &path) {
    const std::string command = "xmllint --noout '" + path + "'";
    return std::system(command.c_str()) == 0;
}

std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

TEST_F(CliAcquire, WritesTheTraceAsCsvAndSvg) {
    const CliRun r = run({"acquire", "--timebase", "500us", "--range", "4V", "--csv", "waveform.csv", "--svg",
                          "waveform.svg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string sent = sim->received();
    for (const char *command : {"DISP:TRAC:STAT1 1\r", "INP1:COUP DC\r", "VOLT1:RANG:PTP 4V\r",
                                "DISP:TRAC:X:PDIV 500E-6\r", "SWE:OFFS:TIME 0\r", "TRIG:SOUR INT1\rTRIG:SEQ1:ATRIG 1\r",
                                "TRIG:RUN:STAT 1\r", "TRAC? INT1\r"})
        EXPECT_TRUE(contains(sent, command)) << command;

    const Trace direct = read_directly(0);
    ASSERT_EQ(direct.volts.size(), 50000u);
    EXPECT_EQ(reported(r.out, "samples"), 50000);
    EXPECT_NEAR(reported(r.out, "interval"), direct.interval, direct.interval * 1e-5);

    std::string header;
    const std::vector<Row> rows = parse_csv(read_whole_file(folder.file("waveform.csv")), header);
    EXPECT_EQ(header, "time_s,volts");
    ASSERT_EQ(rows.size(), direct.volts.size());
    double low = rows[0].volts, high = rows[0].volts, sum = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(rows[i].time, i * direct.interval, direct.interval * 1e-6) << i;
        EXPECT_NEAR(rows[i].volts, direct.volts[i], 1e-9) << i;
        low = std::min(low, rows[i].volts);
        high = std::max(high, rows[i].volts);
        sum += rows[i].volts;
    }
    // Input 1 is a 1 V sine: five whole periods over the screen.
    EXPECT_NEAR(high, 1.0, 0.01);
    EXPECT_NEAR(low, -1.0, 0.01);
    EXPECT_NEAR(reported(r.out, "min"), low, 1e-5);
    EXPECT_NEAR(reported(r.out, "max"), high, 1e-5);
    EXPECT_NEAR(reported(r.out, "mean"), sum / rows.size(), 1e-5);

    const std::string svg_path = folder.file("waveform.svg");
    EXPECT_TRUE(xml_is_well_formed(svg_path));
    const std::string svg = read_whole_file(svg_path);
    EXPECT_TRUE(contains(svg, ">time (ms)</text>"));
    EXPECT_TRUE(contains(svg, ">voltage (V)</text>"));
    std::size_t polylines = 0;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1))
        ++polylines;
    ASSERT_EQ(polylines, 1u);
    const std::size_t begin = svg.find("points=\"", svg.find("<polyline")) + 8;
    std::istringstream points(svg.substr(begin, svg.find('"', begin) - begin));
    std::size_t count = 0;
    double previous_x = -1;
    for (std::string point; points >> point; ++count) {
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(point.c_str(), "%lf,%lf", &x, &y), 2) << point;
        EXPECT_GE(x, previous_x);
        EXPECT_TRUE(y >= 40 && y <= 440) << "inside the plot: " << point;
        previous_x = x;
    }
    EXPECT_EQ(count, rows.size());
    // Only the two files: no temporary file is left beside them.
    EXPECT_EQ(files_in(folder.path()).size(), 2u);
}

TEST_F(CliAcquire, TheQuickStartCapturesFromTheBuiltInSimulator) {
    const CliRun r = run_builtin({"acquire", "--timebase", "500us", "--range", "4V", "--csv", "waveform.csv", "--svg",
                                  "waveform.svg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "built-in simulator")) << r.err;
    EXPECT_EQ(lines_of(read_whole_file(folder.file("waveform.csv"))).size(), 50001u);
    EXPECT_TRUE(xml_is_well_formed(folder.file("waveform.svg")));
    EXPECT_TRUE(sim->received().empty()) << "the test's own simulator was not to be touched";
}

TEST_F(CliAcquire, ChannelCouplingProbeAndRangeReachTheInstrument) {
    const CliRun r = run({"acquire", "--channel", "2", "--coupling", "ac", "--probe", "100", "--range", "8kV"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string sent = sim->received();
    for (const char *command : {"DISP:TRAC:STAT2 1\r", "INP2:COUP AC\r", "VOLT2:RANG:PTP 8kV\r",
                                "DISP:TRAC:Y:PDIV2 100\r", "TRIG:SOUR INT2\r", "TRAC? INT2\r"})
        EXPECT_TRUE(contains(sent, command)) << command;
    EXPECT_EQ(reported(r.out, "samples"), 50000);
}

// Every timebase of the table, with the pre-trigger at one end of its window: the ends that the
// table states are accepted, and the position reaches the instrument in seconds.
TEST_F(CliAcquire, EveryTimebaseWorksToTheEndsOfItsWindow) {
    struct Case {
        const char *name, *sent;
        double number, unit;
    };
    const Case cases[] = {
        {"1ns", "1E-9", 1, 1e-9},       {"2ns", "2E-9", 2, 1e-9},       {"5ns", "5E-9", 5, 1e-9},
        {"10ns", "10E-9", 10, 1e-9},    {"25ns", "25E-9", 25, 1e-9},    {"50ns", "50E-9", 50, 1e-9},
        {"125ns", "125E-9", 125, 1e-9}, {"250ns", "250E-9", 250, 1e-9}, {"500ns", "500E-9", 500, 1e-9},
        {"1us", "1E-6", 1, 1e-6},       {"2.5us", "2.5E-6", 2.5, 1e-6}, {"5us", "5E-6", 5, 1e-6},
        {"10us", "10E-6", 10, 1e-6},    {"25us", "25E-6", 25, 1e-6},    {"50us", "50E-6", 50, 1e-6},
        {"100us", "100E-6", 100, 1e-6}, {"200us", "200E-6", 200, 1e-6}, {"500us", "500E-6", 500, 1e-6},
        {"1ms", "1E-3", 1, 1e-3},       {"2ms", "2E-3", 2, 1e-3},       {"5ms", "5E-3", 5, 1e-3},
        {"10ms", "10E-3", 10, 1e-3},    {"20ms", "20E-3", 20, 1e-3},    {"50ms", "50E-3", 50, 1e-3},
        {"100ms", "100E-3", 100, 1e-3}, {"200ms", "200E-3", 200, 1e-3}, {"500ms", "500E-3", 500, 1e-3},
        {"1s", "1", 1, 1},              {"2s", "2", 2, 1},              {"5s", "5", 5, 1},
        {"10s", "10", 10, 1},           {"20s", "20", 20, 1},           {"50s", "50", 50, 1},
        {"100s", "100", 100, 1},        {"200s", "200", 200, 1},
    };
    bool low_end = true;
    for (const Case &c : cases) {
        const double pretrigger = (low_end ? -10 : 25) * c.number;
        char text[32], seconds[64];
        std::snprintf(text, sizeof text, "%.15g", pretrigger);
        std::snprintf(seconds, sizeof seconds, "SWE:OFFS:TIME %.15g\r", pretrigger * c.unit);
        sim->clear_received();
        const CliRun r = run({"acquire", "--timebase", c.name, "--pretrigger", text});
        EXPECT_EQ(r.exit_code, 0) << c.name << " " << text << ": " << r.err;
        const std::string sent = sim->received();
        EXPECT_TRUE(contains(sent, std::string("DISP:TRAC:X:PDIV ") + c.sent + "\r")) << c.name;
        EXPECT_TRUE(contains(sent, seconds)) << c.name << " " << seconds;
        low_end = !low_end;
    }
}

TEST_F(CliAcquire, RefusesBadSettingsBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    const Case cases[] = {
        {{"--timebase", "3us"}, "--timebase: '3us' is not one of 1ns, 2ns"},
        {{"--range", "5V"}, "--range: '5V' is not one of 20mV, 40mV"},
        {{"--coupling", "hf"}, "--coupling: 'hf' is not one of AC, DC or GND"},
        {{"--channel", "3"}, "--channel: '3' is not one of 1 or 2"},
        {{"--probe", "5"}, "--probe: 5 is not one of 1, 10, 100 or 1000"},
        {{"--range", "8kV"}, "--range 8kV cannot be used with probe x1: it allows 20mV to 80V"},
        {{"--range", "20mV", "--probe", "10"}, "it allows 160mV to 800V"},
        {{"--timebase", "1ns", "--pretrigger", "25.1"},
         "--pretrigger 25.1 ns is outside the window of timebase 1ns: -10 to 25 ns"},
        {{"--timebase", "125ns", "--pretrigger", "-1250.5"}, "-1250 to 3125 ns"},
        {{"--timebase", "20ms", "--pretrigger", "-250"}, "-200 to 500 ms"},
        {{"--pretrigger", "nan"}, "--pretrigger: 'nan' is not a number"},
        {{"--pretrigger", "1x"}, "--pretrigger: '1x' is not a number"},
        {{"--csv", ""}, "an output file needs a name"},
        {{"--svg"}, "option --svg needs a value"},
        {{"now"}, "unexpected argument 'now'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"acquire"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun r = run(words);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(CliAcquire, AnOutputThatCannotBeWrittenIsReportedBeforeTheInstrumentIsTouched) {
    const CliRun r = run({"acquire", "--csv", "no/such/folder/w.csv"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "no/such/folder/w.csv")) << r.err;
    EXPECT_TRUE(contains(r.err, message_of(VQD4K18_ERROR_FILE_WRITE))) << r.err;
    EXPECT_TRUE(sim->received().empty());
}

namespace {

void refuse_run(sim::Context &c) { c.fail(sim::Error::data_out_of_range); }

}  // namespace

TEST_F(CliAcquire, AnInstrumentErrorIsReportedWithTheInstrumentsOwnWordsAndNoFileIsLeft) {
    sim->stop();
    sim::Simulator::Options options;
    options.extra_rows = {sim::command_row("TRIGger:RUN:STATe", refuse_run)};
    sim = start_simulator(options);
    ports.assign(kPort, sim->device_path());

    const std::string csv = folder.file("waveform.csv");
    { std::FILE *old = std::fopen(csv.c_str(), "w"); std::fputs("earlier capture\n", old); std::fclose(old); }
    const CliRun r = run({"acquire", "--csv", "waveform.csv", "--svg", "waveform.svg"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "starting the acquisition: " + message_of(VQD4K18_ERROR_INSTRUMENT))) << r.err;
    EXPECT_TRUE(contains(r.err, "-222,\"Data out of range\"")) << r.err;
    EXPECT_FALSE(contains(sim->received(), "TRAC?"));
    // The earlier file stays as it was; nothing new and no temporary file appears.
    EXPECT_EQ(read_whole_file(csv), "earlier capture\n");
    EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"waveform.csv"});
}
