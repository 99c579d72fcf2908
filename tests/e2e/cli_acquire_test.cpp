// vqd4k18 acquire end to end: the settings it sends, the CSV and SVG it writes (times from the
// trigger point, the comment lines, the screen's grid), several channels and frames, Ctrl-C,
// --json, every timebase, and what it refuses before anything is sent.
#include "support/cli_fixture.h"
#include "support/files_support.h"

#include "format/engineering.h"
#include "sim/commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliAcquire = CliTest;

// A CSV as written: the "# key: value" comment lines, the header, and the rows as numbers.
struct Csv {
    // Kept as a list and not a map because the order of the comment lines is itself checked, and
    // so that a repeated key would show.
    std::vector<std::pair<std::string, std::string>> comments;
    std::string header;
    std::vector<std::vector<double>> rows;
    std::string comment(const std::string &key) const {
        for (const auto &[k, v] : comments)
            if (k == key) return v;
        return "<none>";
    }
};

// Reads in three stages that share the index i: the leading "# " lines, then one header line, then
// number rows to the end. A '#' line after the header is not skipped; it is parsed as a row and
// reported as a failure.
Csv parse_csv(const std::string &text) {
    Csv csv;
    const std::vector<std::string> lines = lines_of(text);
    std::size_t i = 0;
    for (; i < lines.size() && lines[i].compare(0, 2, "# ") == 0; ++i) {
        // The first ": " splits key from value, so a value may hold colons itself: "# captured:
        // 2020-01-01T10:20:30Z" splits after "captured". The key starts at 2, behind "# ".
        const std::size_t colon = lines[i].find(": ");
        if (colon == std::string::npos) {
            ADD_FAILURE() << "comment line without 'key: value': " << lines[i];
            // The loop still steps past the malformed line, so the header is not mistaken for it
            // and parsing goes on after the recorded failure.
            continue;
        }
        csv.comments.emplace_back(lines[i].substr(2, colon - 2), lines[i].substr(colon + 2));
    }
    // Text made of comment lines alone, or no text, leaves the header empty and the rows empty
    // instead of reading past the end.
    if (i < lines.size()) csv.header = lines[i++];
    for (; i < lines.size(); ++i) {
        std::vector<double> row;
        std::istringstream cells(lines[i]);
        for (std::string cell; std::getline(cells, cell, ',');) {
            char *end = nullptr;
            // strtod stops at the first character that is not part of a number, so "1.5x" leaves
            // end at 'x' and the line is reported. This is also what catches summary text mixed
            // into the CSV.
            row.push_back(std::strtod(cell.c_str(), &end));
            if (*end != '\0') ADD_FAILURE() << "line " << i << ": " << lines[i];
        }
        csv.rows.push_back(std::move(row));
    }
    return csv;
}

// The number after "label:" in the program's report.
// A figure of the summary, its SI prefix applied: "interval:  100.0 ns" is 1e-7.
double reported(const std::string &out, const std::string &label) {
    std::smatch match;
    // The label goes into the pattern unescaped, so it must hold no regex characters. The unit is
    // optional, which lets "samples:   50000" match as well as "interval:  100.0 ns", and the
    // newline must follow directly. The search stops at the first match: with two channels, "min"
    // means that of the first one printed.
    const std::regex pattern(label + R"(:\s+(-?[0-9.]+)(?: ([fpnumkMG]?)(?:s|V|Hz))?\n)");
    if (!std::regex_search(out, match, pattern)) {
        ADD_FAILURE() << "no " << label << " in " << out;
        // NAN makes a later comparison with this figure fail too, since it is near no number and
        // equal to none.
        return NAN;
    }
    const std::string prefixes = "fpnumkMG";
    // Runs parallel to prefixes, letter by letter: 'n' is at index 2 and picks 1e-9, so "100.0 ns"
    // gives 100.0 * 1e-9 = 1e-7. The pattern admits just these eight letters, so the lookup finds
    // its letter whenever there is one.
    const double scales[] = {1e-15, 1e-12, 1e-9, 1e-6, 1e-3, 1e3, 1e6, 1e9};
    const std::string prefix = match[2];
    return std::stod(match[1]) * (prefix.empty() ? 1.0 : scales[prefixes.find(prefix)]);
}

// The voltages of one input in sample order and the time step between two samples, in seconds.
struct Trace {
    std::vector<ViReal64> volts;
    ViReal64 interval = 0;
};

// The same trace read by the driver itself, for comparison.
Trace read_directly(ViInt16 source) {
    // The source counts from 0: 0 is compared with ch1 and 1 with ch2. The read goes through the
    // same simulated instrument, so it adds its own commands to what the simulator has received;
    // tests copy that text before they call this.
    Trace trace;
    // The driver fills a buffer owned by the caller, so it must have room for the largest trace
    // before the read. It is cut to the number of samples delivered afterwards.
    trace.volts.resize(VQD4K18_TRACE_SAMPLES);
    ViSession vi = VI_NULL;
    // EXPECT and not ASSERT: a fatal googletest assertion returns without a value, which does not
    // compile in a function that returns a Trace.
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    ViInt32 samples = 0;
    ViReal64 start = 0;
    EXPECT_EQ(vqd4k18_readChToArr(vi, source, trace.volts.data(), &samples, &start, &trace.interval), VI_SUCCESS);
    trace.volts.resize(static_cast<std::size_t>(samples));
    vqd4k18_close(vi);
    return trace;
}

bool xml_is_well_formed(const std::string &path) {
    // The path stands in single quotes for the shell, so it may hold spaces but no single quote.
    // With --noout nothing but the errors is printed, and the exit status carries the answer; a
    // machine without xmllint therefore fails the test.
    const std::string command = "xmllint --noout '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// Debian's Python (the one with numpy), run as its own process on a script and a file; its
// standard output, or nothing when it failed.
std::optional<std::string> python(const std::string &script, const std::string &file) {
    // Script and file are each wrapped in single quotes for the shell, so a script must write its
    // own strings with double quotes. Standard error is joined to the output, so that a Python
    // traceback ends up in the failure message.
    const std::string command = std::string(VQD4K18_DEBIAN_PYTHON) + " -c '" + script + "' '" + file + "' 2>&1";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    // Reads until the pipe is at its end before closing it. A child whose pipe is closed early
    // could be ended by a broken pipe while it still prints.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for the child and returns its status, so an exception in the script, which
    // makes Python exit with a code other than 0, is seen here.
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << script << ": " << out;
        return std::nullopt;
    }
    return out;
}

bool debian_python_has(const char *module) {
    // With no interpreter configured the answer is false without starting a shell. Callers then
    // skip the Python part and do not fail.
    if (!*VQD4K18_DEBIAN_PYTHON) return false;
    // An import that fails gives a non-zero exit status. Its message is dropped, because a missing
    // module is an expected outcome here.
    const std::string command = std::string(VQD4K18_DEBIAN_PYTHON) + " -c 'import " + module + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST_F(CliAcquire, WritesTheTraceAsCsvAndSvg) {
    const CliRun r = run({"acquire", "--timebase", "500us", "--range", "4V", "--csv", "waveform.csv", "--svg",
                          "waveform.svg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Copied before read_directly runs, so that the commands checked below come from the program's
    // run and not from the comparison read.
    const std::string sent = sim->received();
    // Each string is looked for by itself, so the order among them is not checked. The exception
    // is the trigger source and the automatic trigger setting, which share one string and must
    // therefore follow each other directly.
    for (const char *command : {"DISP:TRAC:STAT1 1\r", "INP1:COUP DC\r", "VOLT1:RANG:PTP 4V\r",
                                "DISP:TRAC:X:PDIV 500E-6\r", "SWE:OFFS:TIME 0\r", "TRIG:SOUR INT1\rTRIG:SEQ1:ATRIG 1\r",
                                "TRIG:RUN:STAT 1\r", "TRAC? INT1\r"})
        EXPECT_TRUE(contains(sent, command)) << command;

    const Trace direct = read_directly(0);
    // Fatal, because the loops below index both traces by the same i. 50 000 samples over ten
    // divisions of 500 us make 5 ms / 50 000 = 100 ns per sample.
    ASSERT_EQ(direct.volts.size(), 50000u);
    EXPECT_EQ(reported(r.out, "samples"), 50000);
    // Four digits in the text; the CSV and --json hold the exact figures.
    EXPECT_NEAR(reported(r.out, "interval"), direct.interval, direct.interval * 1e-3);

    const Csv csv = parse_csv(read_whole_file(folder.file("waveform.csv")));
    EXPECT_EQ(csv.header, "time_s,ch1_V");
    ASSERT_EQ(csv.rows.size(), direct.volts.size());
    // The extremes start from the first sample and not from 0, so that a trace that lies wholly
    // above or below 0 V would still give its true limits.
    double low = csv.rows[0][1], high = low, sum = 0;
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(csv.rows[i].size(), 2u) << i;
        // No pre-trigger was given, so the first sample is at time 0 and sample i at i intervals;
        // the last one, 49 999, is at 4.9999 ms. The tolerance is a millionth of one interval,
        // also at the far end.
        EXPECT_NEAR(csv.rows[i][0], i * direct.interval, direct.interval * 1e-6) << i;
        EXPECT_NEAR(csv.rows[i][1], direct.volts[i], 1e-9) << i;
        low = std::min(low, csv.rows[i][1]);
        high = std::max(high, csv.rows[i][1]);
        sum += csv.rows[i][1];
    }
    // Input 1 is a 1 V sine: five whole periods over the screen.
    EXPECT_NEAR(high, 1.0, 0.01);
    EXPECT_NEAR(low, -1.0, 0.01);
    EXPECT_NEAR(reported(r.out, "min"), low, 1e-3);
    EXPECT_NEAR(reported(r.out, "max"), high, 1e-3);
    // The mean of whole periods is below the 4 V range's resolution: it reads 0 V.
    EXPECT_NEAR(sum / csv.rows.size(), 0.0, 4.0 / 256);
    EXPECT_TRUE(contains(r.out, "mean:      0 V\n")) << r.out;

    const std::string svg_path = folder.file("waveform.svg");
    EXPECT_TRUE(xml_is_well_formed(svg_path));
    const std::string svg = read_whole_file(svg_path);
    EXPECT_TRUE(contains(svg, ">time from the trigger point (us)</text>"));
    EXPECT_TRUE(contains(svg, ">500us/div</text>"));
    EXPECT_TRUE(contains(svg, ">ch1 500mV/div</text>"));
    // Fatal, because the search for the points below relies on a polyline being there, and a
    // second one would leave it open which was read.
    ASSERT_EQ(count_of(svg, "<polyline"), 1u);
    // 50 000 samples drawn as the screen's 780 columns: small, each column's lowest and highest
    // sample on it (y grows downwards: 250 is 0 V, 50 px per 500 mV division).
    EXPECT_LT(svg.size(), 60u * 1024);
    std::map<int, std::pair<double, double>> drawn, expected;
    // The 8 is the length of points=" so that begin is the first character of the list and the
    // next quote ends it.
    const std::size_t begin = svg.find("points=\"", svg.find("<polyline")) + 8;
    std::istringstream points(svg.substr(begin, svg.find('"', begin) - begin));
    for (std::string point; points >> point;) {
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(point.c_str(), "%lf,%lf", &x, &y), 2) << point;
        // The plot starts at x = 90, so x - 90 is the pixel column. emplace leaves an entry that
        // exists alone, and the next line widens it, so a first point and a repeated one take the
        // same path.
        auto [it, fresh] = drawn.emplace(static_cast<int>(x - 90), std::make_pair(y, y));
        it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
    }
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        // The time as a fraction of the 5 ms screen, times 780 columns. Sample 64 at 6.4 us gives
        // 0.998 and falls in column 0, sample 65 at 6.5 us gives 1.014 and falls in column 1:
        // about 64 samples share a column.
        const int column = static_cast<int>(std::floor(csv.rows[i][0] / (10 * 500e-6) * 780));
        // A time at the right edge or beyond it has no column on the screen.
        if (column >= 780) continue;
        // The same scale as the drawing: 1 V is two divisions of 500 mV, so it lies at 250 - 100 =
        // 150, and -1 V at 350. The smaller y is therefore the higher voltage, on both sides of
        // the comparison.
        const double y = 250 - csv.rows[i][1] / 0.5 * 50;
        auto [it, fresh] = expected.emplace(column, std::make_pair(y, y));
        it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
    }
    // Must hold before the loop: drawn[column] would insert a pair of zeros for a column that was
    // not drawn, and the sizes would agree only afterwards.
    ASSERT_EQ(drawn.size(), expected.size());
    for (const auto &[column, extremes] : expected) {
        // Slightly more than half of a tenth of a pixel, so a coordinate rounded to one decimal
        // passes while an error of a whole tenth does not.
        EXPECT_NEAR(drawn[column].first, extremes.first, 0.051) << "column " << column;
        EXPECT_NEAR(drawn[column].second, extremes.second, 0.051) << "column " << column;
    }
    // Only the two files: no temporary file is left beside them.
    EXPECT_EQ(folder.names().size(), 2u);
}

// The comment lines say what shaped the capture, in a fixed order, and tools that skip '#'
// lines read the data: numpy.loadtxt, run by Debian's Python as its own process.
TEST_F(CliAcquire, TheCsvSaysWhatItHoldsAndNumpyReadsIt) {
    // The pre-trigger is given in the unit of the timebase, so -12.5 with 2.5us means -12.5 us,
    // which the comment line states as -1.25e-05 s.
    const CliRun r = run({"acquire", "--channel", "1,2", "--timebase", "2.5us", "--range", "800mV", "--coupling", "ac",
                          "--probe", "10", "--pretrigger", "-12.5", "--csv", "w.csv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Csv csv = parse_csv(read_whole_file(folder.file("w.csv")));
    std::vector<std::string> keys;
    for (const auto &[key, value] : csv.comments) keys.push_back(key);
    // Compares the whole list, so a missing, extra, repeated or misplaced comment line fails here,
    // before the values are looked at one by one.
    EXPECT_EQ(keys, (std::vector<std::string>{"instrument", "driver", "captured", "channel 1", "channel 2", "timebase",
                                              "trigger position", "samples", "interval"}));
    EXPECT_EQ(csv.comment("instrument"), "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0");
    EXPECT_EQ(csv.comment("driver"), "Rev 1.0, 07/2007,CVI 7.0");
    // Only the form can be checked, as the moment differs from run to run: date and time to the
    // second, with the Z of UTC.
    EXPECT_TRUE(std::regex_match(csv.comment("captured"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << csv.comment("captured");
    EXPECT_EQ(csv.comment("channel 1"), "range 800mV, coupling ac, probe 10");
    EXPECT_EQ(csv.comment("channel 2"), "range 800mV, coupling ac, probe 10");
    EXPECT_EQ(csv.comment("timebase"), "2.5us");
    EXPECT_EQ(csv.comment("trigger position"), "-1.25e-05 s");
    // The number of rows, not of values: with two channels a row still counts as one sample.
    EXPECT_EQ(csv.comment("samples"), std::to_string(csv.rows.size()));
    const Trace direct = read_directly(0);
    char interval[64];
    // Compared as text, which fixes the ten significant digits of the file as well as the figure
    // itself.
    std::snprintf(interval, sizeof interval, "%.10g s", direct.interval);
    EXPECT_EQ(csv.comment("interval"), interval);
    EXPECT_EQ(csv.header, "time_s,ch1_V,ch2_V");

    // The checks above have already run at this point, so the skip gives up the numpy part alone.
    if (!debian_python_has("numpy")) GTEST_SKIP() << "numpy.loadtxt not tried: Debian's python3-numpy is missing";
    // The script looks for the first line that is not a comment, the header, and skips it together
    // with all lines before it, since skiprows counts comment lines too. It prints the shape, the
    // first time and the last voltage of channel 2.
    const auto shape = python("import numpy, sys; lines = open(sys.argv[1]).read().splitlines(); "
                              "header = next(i for i, l in enumerate(lines) if not l.startswith(\"#\")); "
                              "a = numpy.loadtxt(sys.argv[1], delimiter=\",\", skiprows=header + 1); "
                              "print(a.shape[0], a.shape[1], \"%.17g %.17g\" % (a[0, 0], a[-1, 2]))",
                              folder.file("w.csv"));
    ASSERT_TRUE(shape);
    std::ostringstream expected;
    // Seventeen significant digits are enough to tell any two doubles apart, and "%.17g" and this
    // stream format write them alike. Equal text thus means that numpy and parse_csv read
    // identical numbers.
    expected << csv.rows.size() << " 3 " << std::setprecision(17) << csv.rows.front()[0] << " " << csv.rows.back()[2]
             << "\n";
    EXPECT_EQ(*shape, expected.str());
}

// The first time of the CSV is the trigger position given, whatever its sign; the SVG marks
// the trigger point only when the screen holds it.
TEST_F(CliAcquire, TimesCountFromTheTriggerPoint) {
    // The pre-trigger is text in the unit of the timebase, and seconds is the same position as the
    // CSV should state it. The flag says whether time 0 lies within the ten divisions that start
    // there.
    struct Case {
        const char *timebase, *pretrigger;
        double seconds;
        bool trigger_on_screen;
    };
    // With 500us the screen is 5 ms wide: -1000 makes it run from -1 ms to 4 ms, which holds the
    // trigger; 0 puts the trigger on the left edge, which counts as on the screen; 2000 starts 2
    // ms after the trigger, so no mark may be drawn.
    const Case cases[] = {
        {"500us", "-1000", -1e-3, true}, {"500us", "0", 0, true},       {"500us", "2000", 2e-3, false},
        {"1ms", "-10", -1e-2, true},     {"10ns", "250", 250e-9, false}, {"10ns", "-35", -35e-9, true},
        {"2s", "-5", -5, true},          {"25us", "-250", -250e-6, true}, {"125ns", "3125", 3125e-9, false},
    };
    for (const Case &c : cases) {
        const std::string name = std::string(c.timebase) + " " + c.pretrigger;
        // The cases reuse the same two file names, so the second and later runs would be refused
        // without --overwrite.
        const CliRun r = run({"acquire", "--timebase", c.timebase, "--pretrigger", c.pretrigger, "--csv", "t.csv", "--svg",
                              "t.svg", "--overwrite"});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        const Csv csv = parse_csv(read_whole_file(folder.file("t.csv")));
        // Two rows are needed to take the interval from their difference.
        ASSERT_GT(csv.rows.size(), 1u) << name;
        EXPECT_DOUBLE_EQ(csv.rows[0][0], c.seconds) << name;
        char position[64];
        std::snprintf(position, sizeof position, "%.10g s", c.seconds);
        EXPECT_EQ(csv.comment("trigger position"), position) << name;
        const double interval = csv.rows[1][0] - csv.rows[0][0];
        // Checks the far end of the record against the start plus whole intervals. A thousandth of
        // an interval of slack lets no error build up from sample to sample.
        EXPECT_NEAR(csv.rows.back()[0], c.seconds + (csv.rows.size() - 1) * interval, interval * 1e-3) << name;

        const std::string svg = read_whole_file(folder.file("t.svg"));
        EXPECT_EQ(contains(svg, "class=\"trigger\""), c.trigger_on_screen) << name;
        // One grid line per division: 11 across the time axis, 9 up the volts.
        const std::size_t grid = svg.find("<g class=\"grid\"");
        ASSERT_NE(grid, std::string::npos) << name;
        // Cut to the grid's own group, so that lines drawn elsewhere, such as a trigger mark, do
        // not enter the count.
        const std::string lines = svg.substr(grid, svg.find("</g>", grid) - grid);
        EXPECT_EQ(count_of(lines, "<line"), 11u + 9u) << name;
        std::size_t vertical = 0;
        for (std::size_t at = lines.find("<line"); at != std::string::npos; at = lines.find("<line", at + 1)) {
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            // The scan expects the four attributes in just this order. It is fatal because unread
            // coordinates would stay 0 and pass for a vertical line.
            ASSERT_EQ(std::sscanf(lines.c_str() + at, "<line x1=\"%lf\" y1=\"%lf\" x2=\"%lf\" y2=\"%lf\"", &x1, &y1, &x2, &y2), 4);
            // Equal x at both ends means a vertical line; the comparison adds 1 or 0. Ten
            // divisions need 11 such lines, and the 9 others bound eight divisions of volts.
            vertical += x1 == x2;
        }
        EXPECT_EQ(vertical, 11u) << name;
    }
}

// Both inputs of one acquisition in one CSV: a column per channel, each equal to a read of that
// channel alone; the SVG draws each in its own colour with a legend.
TEST_F(CliAcquire, TwoChannelsOfOneAcquisitionInOneFile) {
    const CliRun r = run({"acquire", "--channel", "1,2", "--csv", "both.csv", "--svg", "both.svg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string sent = sim->received();
    // Both channels must be read from the same acquisition: one start, then a trace query for each
    // input. Two starts would put samples of different moments in one row.
    EXPECT_EQ(count_of(sent, "TRIG:RUN:STAT 1\r"), 1u) << "one acquisition";
    EXPECT_TRUE(contains(sent, "TRAC? INT1\r")) << sent;
    EXPECT_TRUE(contains(sent, "TRAC? INT2\r")) << sent;
    const Csv csv = parse_csv(read_whole_file(folder.file("both.csv")));
    EXPECT_EQ(csv.header, "time_s,ch1_V,ch2_V");
    const Trace one = read_directly(0), two = read_directly(1);
    // Both sizes are checked before the loop, which reads all three records with one index.
    ASSERT_EQ(csv.rows.size(), one.volts.size());
    ASSERT_EQ(csv.rows.size(), two.volts.size());
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(csv.rows[i].size(), 3u) << i;
        EXPECT_NEAR(csv.rows[i][1], one.volts[i], 1e-9) << i;
        EXPECT_NEAR(csv.rows[i][2], two.volts[i], 1e-9) << i;
    }
    const std::string svg = read_whole_file(folder.file("both.svg"));
    EXPECT_TRUE(xml_is_well_formed(folder.file("both.svg")));
    EXPECT_EQ(count_of(svg, "<polyline"), 2u);
    EXPECT_EQ(count_of(svg, "class=\"legend\""), 2u);
    // The range was not given, and the summary below shows it as 4V. Over eight divisions that is
    // 500 mV for each.
    EXPECT_TRUE(contains(svg, ">ch1 500mV/div</text>") && contains(svg, ">ch2 500mV/div</text>"));
    std::vector<std::string> colours;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
        // The search starts at the polyline's own tag, so it finds that line's stroke and not one
        // of the legend. The 8 skips stroke=" up to the colour.
        const std::size_t stroke = svg.find("stroke=\"", at) + 8;
        colours.push_back(svg.substr(stroke, svg.find('"', stroke) - stroke));
    }
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_NE(colours[0], colours[1]);
    EXPECT_TRUE(contains(r.out, "channel:   1 (4V, dc, probe x1)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "channel:   2 (4V, dc, probe x1)\n")) << r.out;
}

// Three frames: three acquisitions, in one CSV with a frame column or in a file each, and an
// SVG each; every frame whole.
TEST_F(CliAcquire, ThreeFramesGiveThreeWholeFrames) {
    const CliRun one = run({"acquire", "--frames", "3", "--csv", "frames.csv", "--svg", "f.svg"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(count_of(sim->received(), "TRIG:RUN:STAT 1\r"), 3u);
    const Csv csv = parse_csv(read_whole_file(folder.file("frames.csv")));
    EXPECT_EQ(csv.header, "frame,time_s,ch1_V");
    ASSERT_EQ(csv.rows.size(), 3u * 50000u);
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(csv.rows[i].size(), 3u);
        // Integer division numbers the frames from 1: rows 0 to 49 999 give 1, row 50 000 gives 2,
        // and the last row, 149 999, gives 3.
        ASSERT_EQ(csv.rows[i][0], static_cast<double>(i / 50000 + 1)) << i;
        // Times start again in each frame: row 50 000 must hold the same time as row 0. The
        // comparison is exact because all frames use the same settings.
        ASSERT_EQ(csv.rows[i][1], csv.rows[i % 50000][1]) << i;
    }
    // The single CSV keeps its name while the SVGs get a frame number before the extension, as one
    // drawing holds one frame.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"f-1.svg", "f-2.svg", "f-3.svg", "frames.csv"}));
    for (const char *svg : {"f-1.svg", "f-2.svg", "f-3.svg"}) EXPECT_TRUE(xml_is_well_formed(folder.file(svg))) << svg;
    EXPECT_TRUE(contains(one.out, "frames:    3\n")) << one.out;

    // A folder of its own, so that the list of names below shows what the split run made and
    // nothing from the run before.
    TemporaryFolder split_folder;
    CliOptions o = options();
    o.folder = split_folder.path();
    const CliRun split = run_cli({"--resource", kResource, "acquire", "--frames", "3", "--split", "--csv", "f.csv"}, o);
    ASSERT_EQ(split.exit_code, 0) << split.err;
    EXPECT_EQ(split_folder.names(), (std::vector<std::string>{"f-1.csv", "f-2.csv", "f-3.csv"}));
    for (const char *name : {"f-1.csv", "f-2.csv", "f-3.csv"}) {
        const Csv frame = parse_csv(read_whole_file(split_folder.file(name)));
        // With a file for each frame the number is in the file name, so the frame column is gone
        // and the header is that of a single capture.
        EXPECT_EQ(frame.header, "time_s,ch1_V") << name;
        EXPECT_EQ(frame.rows.size(), 50000u) << name;
    }
}

// Ctrl-C stops after the frame under way: what is left is whole frames in whole files, and
// no temporary file.
TEST_F(CliAcquire, AnInterruptedRunLeavesOnlyWholeFiles) {
    for (const bool split : {false, true}) {
        TemporaryFolder here;
        CliOptions o = options();
        o.folder = here.path();
        // The appearance of the first frame's SVG sets off the interrupt, which ties it to the
        // progress of the run and not to a delay. 1000 frames leave enough work for the run to be
        // still going by then.
        o.interrupt_when_exists = here.file("f-1.svg");
        std::vector<std::string> words{"--resource", kResource, "acquire", "--frames", "1000", "--csv", "f.csv",
                                       "--svg", "f.svg"};
        if (split) words.push_back("--split");
        const CliRun r = run_cli(words, o);
        // 128 plus 2, the number of SIGINT: the usual exit status of a program ended by Ctrl-C.
        EXPECT_EQ(r.exit_code, 130) << r.err;
        EXPECT_TRUE(contains(r.err, "interrupted")) << r.err;
        const std::vector<std::string> files = here.names();
        std::size_t svgs = 0;
        for (const std::string &name : files) {
            // Any other name, a temporary file's included, fails here. The SVGs are counted below
            // because there is one for each finished frame, and that count is what the CSV side is
            // measured against.
            ASSERT_EQ(name.compare(0, 2, "f-") == 0 || name == "f.csv", true) << "a stray file: " << name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0) {
                EXPECT_TRUE(xml_is_well_formed(here.file(name))) << name;
                ++svgs;
            }
        }
        ASSERT_GE(svgs, 1u);
        EXPECT_LT(svgs, 1000u) << "the run was to stop early";
        if (split) {
            // One CSV and one SVG for each finished frame. If the interrupt had split a pair, the
            // number would not be twice that of the SVGs.
            EXPECT_EQ(files.size(), 2 * svgs);
            for (std::size_t f = 1; f <= svgs; ++f)
                EXPECT_EQ(parse_csv(read_whole_file(here.file("f-" + std::to_string(f) + ".csv"))).rows.size(), 50000u);
        } else {
            EXPECT_EQ(files.size(), svgs + 1);
            const Csv csv = parse_csv(read_whole_file(here.file("f.csv")));
            // The shared CSV must hold exactly the frames that have an SVG. It is fatal so that
            // the last row below exists; that row's first cell is its frame number and must equal
            // the count.
            ASSERT_EQ(csv.rows.size(), svgs * 50000u);
            EXPECT_EQ(csv.rows.back()[0], static_cast<double>(svgs));
        }
    }
}

// A file that another program makes at the destination while the run goes on is kept: the
// run's own output never takes its place.
TEST_F(CliAcquire, AFileMadeAtTheDestinationDuringTheRunIsKept) {
    // Written by the thread and read after the join, so the two never touch it at the same time.
    CliRun r;
    std::thread run_thread([&] { r = run({"acquire", "--frames", "30", "--csv", "keep.csv", "--svg", "f.svg"}); });
    // Without a limit, a run that fails before its first SVG would leave this loop waiting for
    // ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Once the first SVG exists, the run is past its check for files that are already there, which
    // would refuse keep.csv with another message. The remaining frames give time to create the
    // file before the run puts its own CSV in place.
    while (::access(folder.file("f-1.svg").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    write_bytes(folder.file("keep.csv"), "the user's own");
    run_thread.join();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "'keep.csv' was made by another program while this ran")) << r.err;
    EXPECT_EQ(read_bytes(folder.file("keep.csv")), "the user's own");
    // The 9 is the length of the prefix ".vqd4k18-" of the temporary files; none may remain after
    // the refusal.
    for (const std::string &name : folder.names()) EXPECT_NE(name.compare(0, 9, ".vqd4k18-"), 0) << name;
}

// A second Ctrl-C ends the run at once, and the file under way leaves no temporary file.
TEST_F(CliAcquire, ASecondInterruptLeavesNoTemporaryFile) {
    CliOptions o = options();
    o.interrupt_when_exists = folder.file("f-1.svg");
    // The first interrupt would let the frame under way finish, as the test above shows; the
    // second must cut that short.
    o.interrupts = 2;
    const CliRun r = run_cli({"--resource", kResource, "acquire", "--frames", "1000", "--csv", "f.csv", "--svg", "f.svg"}, o);
    EXPECT_EQ(r.exit_code, 130) << r.err;
    // On a loaded machine the second interrupt can come after the kept frame's CSV was put in
    // place whole; what must never be left is a temporary file.
    for (const std::string &name : folder.names())
        EXPECT_TRUE(name == "f.csv" || name.compare(0, 2, "f-") == 0) << "left behind: " << name;
}

// --json: one object holding what the text says, for scripts; parsed by Python's json.
TEST_F(CliAcquire, JsonHoldsTheSameFiguresAsTheText) {
    const CliRun text = run({"acquire", "--channel", "1,2", "--pretrigger", "-2500"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const CliRun json = run({"acquire", "--channel", "1,2", "--pretrigger", "-2500", "--json", "--csv", "j.csv"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // One line, so that a script can read the output line by line, and so that no part of the text
    // summary is mixed in.
    ASSERT_EQ(lines_of(json.out).size(), 1u) << json.out;
    write_bytes(folder.file("out.json"), json.out);
    if (!debian_python_has("json")) GTEST_SKIP() << "Debian's python3 is missing";
    // repr prints the channel figures in full, so that they can be rounded below in the same way
    // as the text. The scripts' strings use double quotes because the whole script is passed to
    // the shell in single ones.
    const auto figures = python(
        "import json, sys; d = json.load(open(sys.argv[1])); "
        "print(d[\"samples\"], \"%g\" % d[\"interval_s\"], \"%g\" % d[\"trigger_position_s\"], d[\"timebase\"], "
        "d[\"frames\"], d[\"csv\"], d[\"instrument\"]); "
        "[print(c[\"channel\"], c[\"range\"], c[\"coupling\"], c[\"probe\"], repr(c[\"min\"]), repr(c[\"max\"]), repr(c[\"mean\"])) "
        "for c in d[\"channels\"]]",
        folder.file("out.json"));
    ASSERT_TRUE(figures);
    const std::vector<std::string> got = lines_of(*figures);
    ASSERT_EQ(got.size(), 3u) << *figures;
    char first[200];
    // Comes out as "50000 1e-07 -0.0025 500us 1 ['j.csv'] ..." : C and Python format %g alike,
    // -2500 us is -0.0025 s, and the csv entry is a list even for one file.
    std::snprintf(first, sizeof first, "%g %g %g 500us 1 ['j.csv'] VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0",
                  reported(text.out, "samples"), 1e-7, -2.5e-3);
    EXPECT_EQ(got[0], first);
    EXPECT_TRUE(contains(text.out, "interval:  100.0 ns\n")) << text.out;
    // The text's two channel blocks, in order: the exact JSON figures in the text's notation.
    std::regex block(R"(channel:   (\d) \((\S+), (\S+), probe x(\d+)\)\nmin:\s+(.+)\nmax:\s+(.+)\nmean:\s+(.+)\n)");
    std::vector<std::string> expected;
    // Each match is one channel block of the text, joined to the form "1 4V dc 1|min|max|mean".
    // The pattern leaves out the x of "probe x1", so that the JSON's bare number can be compared
    // with it.
    for (std::sregex_iterator it(text.out.begin(), text.out.end(), block), end; it != end; ++it)
        expected.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str() + "|" +
                           (*it)[5].str() + "|" + (*it)[6].str() + "|" + (*it)[7].str());
    ASSERT_EQ(expected.size(), 2u) << text.out;
    for (int c = 0; c < 2; ++c) {
        std::istringstream fields(got[1 + c]);
        std::string input, range, coupling, probe;
        double low = 0, high = 0, mean = 0;
        fields >> input >> range >> coupling >> probe >> low >> high >> mean;
        // One of 256 steps of the 4 V range, 15.625 mV. The formatter needs the same resolution as
        // the program used, or the digits of the two texts would differ.
        const double resolution = 4.0 / 256;
        EXPECT_EQ(input + " " + range + " " + coupling + " " + probe + "|" + format::engineering(low, "V", resolution) + "|" +
                      format::engineering(high, "V", resolution) + "|" + format::engineering(mean, "V", resolution),
                  expected[static_cast<std::size_t>(c)]);
    }
}

TEST_F(CliAcquire, CsvToStandardOutputLeavesTheSummaryToStandardError) {
    const CliRun r = run({"acquire", "--csv", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Nothing but the CSV may be on standard output: a summary line there would be parsed as the
    // header or as a row and reported.
    const Csv csv = parse_csv(r.out);
    EXPECT_EQ(csv.header, "time_s,ch1_V");
    EXPECT_EQ(csv.rows.size(), 50000u);
    EXPECT_TRUE(contains(r.err, "samples:   50000\n")) << r.err;
    EXPECT_TRUE(folder.names().empty()) << "no file named '-'";
}

TEST_F(CliAcquire, TheQuickStartCapturesFromTheBuiltInSimulator) {
    const CliRun r = run_builtin({"acquire", "--timebase", "500us", "--range", "4V", "--csv", "waveform.csv", "--svg",
                                  "waveform.svg"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "built-in simulator")) << r.err;
    EXPECT_EQ(parse_csv(read_whole_file(folder.file("waveform.csv"))).rows.size(), 50000u);
    EXPECT_TRUE(xml_is_well_formed(folder.file("waveform.svg")));
    EXPECT_TRUE(sim->received().empty()) << "the test's own simulator was not to be touched";
}

TEST_F(CliAcquire, ChannelCouplingProbeAndRangeReachTheInstrument) {
    // The 8kV range depends on the probe: x1 allows up to 80V, and a hundredfold probe raises that
    // to 8000 V. The trigger source is expected to follow the chosen channel, hence INT2.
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
    // The timebase as the user writes it, as the instrument must receive it, and as a number with
    // its unit apart, because --pretrigger takes the number in that unit while the instrument gets
    // seconds.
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
    // Flips after each timebase, so each is tried at one end of its window and its neighbour at
    // the other.
    bool low_end = true;
    for (const Case &c : cases) {
        // The window runs from -10 to 25 times the timebase: 1ns is tried at -10 ns, 2ns at 50 ns,
        // 5ns at -50 ns.
        const double pretrigger = (low_end ? -10 : 25) * c.number;
        char text[32], seconds[64];
        std::snprintf(text, sizeof text, "%.15g", pretrigger);
        // Fifteen digits hide the rounding error that a product such as 50 * 1e-9 can carry, so
        // the text is the plain 5e-08.
        std::snprintf(seconds, sizeof seconds, "SWE:OFFS:TIME %.15g\r", pretrigger * c.unit);
        // Without this, a command from an earlier timebase could satisfy the checks of this one.
        sim->clear_received();
        const CliRun r = run({"acquire", "--timebase", c.name, "--pretrigger", text});
        EXPECT_EQ(r.exit_code, 0) << c.name << " " << text << ": " << r.err;
        const std::string sent = sim->received();
        EXPECT_TRUE(contains(sent, std::string("DISP:TRAC:X:PDIV ") + c.sent + "\r")) << c.name;
        EXPECT_TRUE(contains(sent, seconds)) << c.name << " " << seconds;
        low_end = !low_end;
    }
}

// Every timebase's record spans the 10 divisions of the screen, as the CSV states it.
TEST_F(CliAcquire, EveryTimebaseRecordSpansTenDivisions) {
    // The bound is the length of both tables below, which are read by the same index: an entry
    // added to one needs its partner in the other and a higher bound here.
    for (int index = 0; index < 35; ++index) {
        static const char *const kNames[] = {
            "1ns",   "2ns",   "5ns",  "10ns",  "25ns",  "50ns",  "125ns", "250ns", "500ns", "1us",  "2.5us", "5us",
            "10us",  "25us",  "50us", "100us", "200us", "500us", "1ms",   "2ms",   "5ms",   "10ms", "20ms",  "50ms",
            "100ms", "200ms", "500ms", "1s",   "2s",    "5s",    "10s",   "20s",   "50s",   "100s", "200s"};
        static const double kSeconds[] = {1e-9,   2e-9,   5e-9,  10e-9,  25e-9,  50e-9, 125e-9, 250e-9, 500e-9,
                                          1e-6,   2.5e-6, 5e-6,  10e-6,  25e-6,  50e-6, 100e-6, 200e-6, 500e-6,
                                          1e-3,   2e-3,   5e-3,  10e-3,  20e-3,  50e-3, 100e-3, 200e-3, 500e-3,
                                          1,      2,      5,     10,     20,     50,    100,    200};
        const CliRun r = run({"acquire", "--timebase", kNames[index], "--csv", "t.csv", "--overwrite"});
        ASSERT_EQ(r.exit_code, 0) << kNames[index] << ": " << r.err;
        const Csv csv = parse_csv(read_whole_file(folder.file("t.csv")));
        const double samples = std::stod(csv.comment("samples"));
        // std::stod stops at the blank before the "s" of the value.
        const double interval = std::stod(csv.comment("interval"));
        EXPECT_EQ(samples, static_cast<double>(csv.rows.size())) << kNames[index];
        // For 500us: 50 000 samples of 1e-07 s make 5 ms, ten times 500 us. The interval is
        // written with ten significant digits, which is off by at most 5e-10 of its value, so a
        // relative tolerance of 1e-9 covers the rounding.
        EXPECT_NEAR(samples * interval, 10 * kSeconds[index], 10 * kSeconds[index] * 1e-9) << kNames[index];
    }
}

TEST_F(CliAcquire, RefusesBadSettingsBeforeAnythingIsSent) {
    // Gives the overwrite case a file to find. It is also the one name that may be in the folder
    // at the end.
    write_bytes(folder.file("old.csv"), "");
    // The words follow "acquire". The exit code tells the two kinds of refusal apart: 2 for a
    // command line that is wrong in itself, 1 for output files that clash with each other or with
    // what is on the disk.
    struct Case {
        std::vector<std::string> words;
        int exit_code;
        const char *message;
    };
    // The limits are tried just outside: 25.1 against 25 ns, -1250.5 against -1250 ns. Clashes are
    // found after names are worked out: three frames turn f.svg into f-1, f-2 and f-3.svg, so a
    // CSV called f-2.svg collides, and ./x is the same file as x.
    const Case cases[] = {
        {{"--timebase", "3us"}, 2, "--timebase: '3us' is not one of 1ns, 2ns"},
        {{"--range", "5V"}, 2, "--range: '5V' is not one of 20mV, 40mV"},
        {{"--coupling", "hf"}, 2, "--coupling: 'hf' is not one of ac, dc or gnd"},
        {{"--channel", "3"}, 2, "--channel: '3' is not one of 1, 2 or 1,2"},
        {{"--probe", "5"}, 2, "--probe: 5 is not one of 1, 10, 100 or 1000"},
        {{"--range", "8kV"}, 2, "--range 8kV cannot be used with probe x1: it allows 20mV to 80V"},
        {{"--range", "20mV", "--probe", "10"}, 2, "it allows 160mV to 800V"},
        {{"--timebase", "1ns", "--pretrigger", "25.1"}, 2,
         "--pretrigger 25.1 ns is outside the window of timebase 1ns: -10 to 25 ns"},
        {{"--timebase", "125ns", "--pretrigger", "-1250.5"}, 2, "-1250 to 3125 ns"},
        {{"--timebase", "20ms", "--pretrigger", "-250"}, 2, "-200 to 500 ms"},
        {{"--pretrigger", "nan"}, 2, "--pretrigger: 'nan' is not a number"},
        {{"--pretrigger", "1x"}, 2, "--pretrigger: '1x' is not a number"},
        {{"--frames", "0"}, 2, "--frames: 0 is not a count of one or more"},
        {{"--split"}, 2, "--split belongs to --csv"},
        {{"--csv", "-", "--json"}, 2, "--json and an output to standard output exclude each other"},
        {{"--csv", ""}, 2, "an output file needs a name"},
        {{"--svg"}, 2, "option --svg needs a value"},
        {{"now"}, 2, "unexpected argument 'now'"},
        // One overwrite rule for every file, and one file is never two outputs.
        {{"--csv", "old.csv"}, 1, "'old.csv' exists: give --overwrite to replace it"},
        {{"--csv", "x", "--svg", "x"}, 1, "two outputs name the same file 'x'"},
        {{"--csv", "x", "--svg", "./x", "--overwrite"}, 1, "two outputs name the same file './x'"},
        {{"--csv", "f-2.svg", "--svg", "f.svg", "--frames", "3"}, 1, "two outputs name the same file 'f-2.svg'"},
        {{"--csv", "-", "--svg", "-"}, 1, "two outputs name standard output"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"acquire"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun r = run(words);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // Checked once after all cases, which is enough because nothing clears the record in between.
    EXPECT_TRUE(sim->received().empty());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.csv"});
}

TEST_F(CliAcquire, AnOutputThatCannotBeWrittenIsReportedWithTheSystemsReason) {
    const CliRun r = run({"acquire", "--csv", "no/such/folder/w.csv"});
    EXPECT_EQ(r.exit_code, 1);
    // Compares the whole text, so any further line on standard error fails the test as well.
    EXPECT_EQ(r.err, "vqd4k18 acquire: cannot write no/such/folder/w.csv: No such file or directory\n");
    EXPECT_TRUE(sim->received().empty());
}

namespace {

// Stands in for the simulator's handling of a command and raises the instrument error -222 in its
// place.
void refuse_run(sim::Context &c) { c.fail(sim::Error::data_out_of_range); }

}  // namespace

TEST_F(CliAcquire, AnInstrumentErrorIsReportedWithTheInstrumentsOwnWordsAndNoFileIsLeft) {
    sim::Simulator::Options options;
    // The row is given in the long form of the command; its capitals are the short form
    // TRIG:RUN:STAT that the program sends. All settings before it still succeed, so the run fails
    // at the start of the acquisition.
    options.extra_rows = {sim::command_row("TRIGger:RUN:STATe", refuse_run)};
    restart_simulator(options);

    const std::string csv = folder.file("waveform.csv");
    // With --overwrite the program may replace this file, so its survival shows that the old
    // content is not touched until a capture has succeeded.
    write_bytes(csv, "earlier capture\n");
    const CliRun r = run({"acquire", "--csv", "waveform.csv", "--svg", "waveform.svg", "--overwrite"});
    EXPECT_EQ(r.exit_code, 1);
    // The message is made of three parts: the step that failed, the driver's text for the error
    // code, and the entry the instrument itself reports.
    EXPECT_TRUE(contains(r.err, "starting the acquisition: " + message_of(VQD4K18_ERROR_INSTRUMENT))) << r.err;
    EXPECT_TRUE(contains(r.err, "-222,\"Data out of range\"")) << r.err;
    // After the failed start no trace may be asked for, as it could not belong to this
    // acquisition.
    EXPECT_FALSE(contains(sim->received(), "TRAC?"));
    // The earlier file stays as it was; nothing new and no temporary file appears.
    EXPECT_EQ(read_whole_file(csv), "earlier capture\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"waveform.csv"});
}

// Planning the files of a long run is linear in its frames: the plan of 10 000 frames (each CSV
// and SVG path checked for existence and for naming one file twice, then refused at the first
// SVG, whose folder is missing) ends before anything is sent. The times and their ratio are
// printed; only a generous bound is asserted (a quadratic plan took 5.9 s for 4 000 frames).
TEST_F(CliAcquire, PlanningThousandsOfFramesTakesLinearTime) {
    // Runs one refused plan and returns its wall time, the start of the process included. --split
    // gives each frame a CSV path besides its SVG path, so 10 000 frames mean 20 000 paths.
    auto plan_seconds = [&](int frames) {
        const std::string base = "p" + std::to_string(frames);
        const auto start = std::chrono::steady_clock::now();
        const CliRun r = run({"acquire", "--frames", std::to_string(frames), "--csv", base + ".csv", "--split", "--svg",
                              "missing/" + base + ".svg"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exit_code, 1);
        // Names the first frame's SVG, which shows that the run got as far as the output check and
        // was not refused for another reason.
        EXPECT_TRUE(contains(r.err, "cannot write missing/" + base + "-1.svg")) << r.err;
        return seconds;
    };
    const double thousand = plan_seconds(1000), ten_thousand = plan_seconds(10000);
    std::printf("planning 1 000 frames: %.3f s, 10 000 frames: %.3f s (ratio %.1f)\n", thousand, ten_thousand,
                ten_thousand / thousand);
    EXPECT_LT(ten_thousand, 5.0);
    EXPECT_TRUE(sim->received().empty());
}

// A stored trace file decodes to the samples acquire wrote of the same trace, on both drives.
TEST_F(CliAcquire, ConvertOfAStoredTraceEqualsAcquireOfTheSameTrace) {
    // The live capture comes first, and the two store commands then save the trace the instrument
    // still holds.
    ASSERT_EQ(run({"acquire", "--csv", "live.csv"}).exit_code, 0);
    ASSERT_EQ(run({"file", "store-trace", "STORED.TRC"}).exit_code, 0);
    ASSERT_EQ(run({"file", "store-trace", "INSTR.TRC", "--drive", "instrument"}).exit_code, 0);
    const CliRun computer = run({"convert", "STORED.TRC", "--csv", "stored.csv", "--svg", "stored.svg"});
    ASSERT_EQ(computer.exit_code, 0) << computer.err;
    // Written to standard output and parsed from there, so the second conversion needs no file of
    // its own.
    const CliRun instrument = run({"convert", "INSTR.TRC", "--drive", "instrument", "--csv", "-"});
    ASSERT_EQ(instrument.exit_code, 0) << instrument.err;
    const Csv live = parse_csv(read_whole_file(folder.file("live.csv")));
    ASSERT_EQ(live.rows.size(), 50000u);
    // Exact equality on the doubles, with no tolerance: decoding a stored trace must give the same
    // times and volts as the live read, down to the last digit written.
    for (const Csv &stored : {parse_csv(read_whole_file(folder.file("stored.csv"))), parse_csv(instrument.out)}) {
        EXPECT_EQ(stored.header, live.header);
        EXPECT_EQ(stored.rows, live.rows);
    }
    EXPECT_TRUE(xml_is_well_formed(folder.file("stored.svg")));
    EXPECT_TRUE(contains(computer.out, "samples:   50000\n")) << computer.out;
}

