// convert: a stored trace file, on the computer or the instrument, as CSV and SVG.
#include "command_support.h"
#include "format/engineering.h"
#include "outputs.h"
#include "trace_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vqd4k18::cli {

namespace {

constexpr const char *kConvertUsage =
    "usage: vqd4k18 convert FILE.TRC [--drive computer|instrument] [--csv FILE|-] [--svg FILE]\n"
    "                       [--overwrite] [--resource NAME]\n"
    "\n"
    "Decodes a stored trace file (a computer path, the default, or an instrument file name) and\n"
    "writes its samples as acquire writes a trace: --csv a table (time_s from the record's\n"
    "start and the volts), --svg a plot of the whole record. With neither, prints the sample\n"
    "count, the interval and the minimum, maximum and mean.\n";

// The plot's grid: 10 divisions across and 8 up, of which 4 lie above zero volts and 4 below.
constexpr int kTimeDivisions = 10, kVoltDivisions = 8;

// The smallest 1-2-5 step of volts per division that holds the record's extremes on the screen.
double volts_per_division_for(const Statistics &s) {
    // The volts each of the 4 divisions on one side of zero must cover. A record from -3 V to 6 V
    // gives 6 / 4 = 1.5, so the decade is 1 and the step chosen is 2 V.
    const double reach = std::max(std::fabs(s.min), std::fabs(s.max)) / (kVoltDivisions / 2.0);
    // A record of zeros has no logarithm to take a decade from. Written as a negation, the test
    // also catches a reach that is not a number.
    if (!(reach > 0)) return 1.0;
    const double decade = std::pow(10.0, std::floor(std::log10(reach)));
    // The 10 covers a reach above 5 decades: 7 finds 1, 2 and 5 too small and gets 10.
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * decade >= reach) return step * decade;
    // Reached only if rounding in log10 and pow puts the decade a little too low for even 10 steps
    // of it.
    return 10 * decade;
}

int run_convert(Args &args, const Globals &globals) {
    const ViInt16 drive = drive_option(args);
    const auto csv_path = args.value("--csv");
    const auto svg_path = args.value("--svg");
    const bool overwrite = args.flag("--overwrite");
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing the trace file");
    if (words.size() > 1) throw UsageError("unexpected argument '" + words[1] + "'");
    std::string file = words[0];
    check_file_name(file, drive, ".TRC");
    // Only a file on the computer can be tested before the session is opened; for one on the
    // instrument, the driver call below finds out.
    if (drive == kComputer) require_readable(file);
    // The requested outputs in one list, used for the checks here and for the "written:" lines at
    // the end.
    std::vector<std::string> outputs;
    if (csv_path) outputs.push_back(*csv_path);
    if (svg_path) outputs.push_back(*svg_path);
    for (const std::string &path : outputs) {
        if (path.empty()) throw UsageError("an output file needs a name");
        refuse_existing(path, overwrite);
        // "-" is standard output and has no folder to test.
        if (path != "-") require_writable_folder(path);
    }
    if (svg_path && *svg_path == "-" && csv_path && *csv_path == "-") throw UsageError("two outputs name standard output");
    refuse_same_file(outputs);

    Instrument scope(choose_target(globals.resource));
    // The driver fills this array, so it starts at the driver's full trace size and is cut to the
    // samples received afterwards.
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    scope.check(vqd4k18_readFileToArr(scope.session(), drive, &file[0], volts.data(), &samples, &start, &interval),
                "reading the trace file " + file);
    // A negative count would turn into a huge size in the cast, so it is raised to 0 first.
    volts.resize(static_cast<std::size_t>(std::max<ViInt32>(samples, 0)));
    const Statistics stats = statistics_of(volts);

    CaptureInfo info;
    // A file on the computer does not show which instrument recorded it, so the connected one is
    // named only when the file came from its own drive.
    info.instrument = drive == kInstrument ? revisions_of(scope).instrument : "";
    info.captured = "stored in " + file;
    // The file call returns volts and times but no vertical range, so the scale is worked out from
    // the extremes.
    info.channels.push_back({1, "", "", 1, volts_per_division_for(stats)});
    info.samples = samples;
    info.interval_s = interval;
    info.trigger_s = start;
    // Spreads the whole record over the 10 divisions: 500 samples at 20 us last 10 ms, which makes
    // 1 ms per division.
    info.timebase_s = samples * interval / kTimeDivisions;
    info.timebase = format::engineering(info.timebase_s, "s");
    info.trigger_level_v.reset();
    const Frame frame{volts};

    // Moves to standard error when an output is "-", so the summary never mixes with the CSV or
    // SVG data.
    std::FILE *summary = stdout;
    if (csv_path) {
        Output out(*csv_path);
        if (out.is_standard_output()) summary = stderr;
        write_csv_header(out.stream(), info, false);
        write_csv_rows(out.stream(), info, frame, 0);
        // Comes last, so a failure while the rows are written leaves the output uncommitted.
        out.commit();
    }
    if (svg_path) {
        Output out(*svg_path);
        if (out.is_standard_output()) summary = stderr;
        write_svg(out.stream(), info, frame, "trace file " + file);
        out.commit();
    }
    std::fprintf(summary, "samples:   %d\ninterval:  %s\nmin:       %s\nmax:       %s\nmean:      %s\n", samples,
                 format::engineering(interval, "s").c_str(), format::engineering(stats.min, "V").c_str(),
                 format::engineering(stats.max, "V").c_str(), format::engineering(stats.mean, "V").c_str());
    for (const std::string &path : outputs)
        if (path != "-") std::fprintf(summary, "written:   %s\n", path.c_str());
    return 0;
}

}  // namespace

const Subcommand kConvert{"convert", "decode a stored trace file into CSV and SVG", kConvertUsage, run_convert};

}  // namespace vqd4k18::cli
