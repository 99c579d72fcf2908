// acquire: one channel, the timebase and a trigger set up, one trace read and kept.
#include "command_support.h"
#include "names.h"
#include "trace_output.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace vqd4k18::cli {

namespace {

constexpr const char *kAcquireUsage =
    "usage: vqd4k18 acquire [--channel 1|2] [--timebase TIME] [--range RANGE]\n"
    "                       [--coupling ac|dc|gnd] [--probe 1|10|100|1000]\n"
    "                       [--pretrigger VALUE] [--csv FILE] [--svg FILE] [--resource NAME]\n"
    "\n"
    "Sets up one channel, the timebase and an automatic edge trigger on that channel, runs an\n"
    "acquisition, reads the trace and prints its sample count, interval, minimum, maximum and\n"
    "mean. --csv writes it as a table (time_s,volts), --svg as a plot.\n"
    "\n"
    "  --channel     input 1 or 2 (default 1)\n"
    "  --timebase    time per division (default 500us): 1ns 2ns 5ns 10ns 25ns 50ns 125ns\n"
    "                250ns 500ns 1us 2.5us 5us 10us 25us 50us 100us 200us 500us 1ms 2ms 5ms\n"
    "                10ms 20ms 50ms 100ms 200ms 500ms 1s 2s 5s 10s 20s 50s 100s 200s\n"
    "  --range       peak-to-peak range (default 4V): 20mV 40mV 80mV 160mV 400mV 800mV\n"
    "                1.6V 4V 8V 16V 40V 80V 160V 400V 800V 1.6kV 4kV 8kV\n"
    "  --coupling    input coupling (default dc)\n"
    "  --probe       probe factor (default 1); x1 allows 20mV..80V, x10 160mV..800V,\n"
    "                x100 1.6V..8kV, x1000 16V..8kV\n"
    "  --pretrigger  trigger position in the timebase's unit (ns, us, ms or s; default 0),\n"
    "                from -10 to +25 times the timebase's number: -5000..12500 for 500us\n";


struct AcquireSettings {
    int channel = 1;
    int timebase = 0;
    int range = 0;
    int coupling = 1;
    int probe = 1;
    double pretrigger = 0;
    std::optional<std::string> csv, svg;
};

constexpr const char *kCouplingNames[] = {"AC", "DC", "GND"};

AcquireSettings acquire_settings(Args &args) {
    AcquireSettings s;
    s.channel = channel_option(args);

    const std::string timebase_name = args.value("--timebase").value_or("500us");
    const auto timebase = timebase_index(timebase_name);
    if (!timebase) throw UsageError("--timebase: '" + timebase_name + "' is not one of " + timebase_names());
    s.timebase = *timebase;

    const std::string range_name = args.value("--range").value_or("4V");
    const auto range = range_index(range_name);
    if (!range) throw UsageError("--range: '" + range_name + "' is not one of " + range_names());
    s.range = *range;

    if (const auto coupling = args.value("--coupling"))
        s.coupling = parse_choice("--coupling", *coupling, {kCouplingNames[0], kCouplingNames[1], kCouplingNames[2]});

    if (const auto probe = args.value("--probe")) s.probe = parse_integer("--probe", *probe);
    const auto window = probe_window(s.probe);
    if (!window) throw UsageError("--probe: " + std::to_string(s.probe) + " is not one of 1, 10, 100 or 1000");
    if (s.range < window->lowest || s.range > window->highest)
        throw UsageError("--range " + std::string(cli::range(s.range).name) + " cannot be used with probe x" +
                         std::to_string(s.probe) + ": it allows " + cli::range(window->lowest).name + " to " +
                         cli::range(window->highest).name);

    if (const auto pretrigger = args.value("--pretrigger")) s.pretrigger = parse_real("--pretrigger", *pretrigger);
    if (!pretrigger_fits(s.timebase, s.pretrigger)) {
        const Timebase &t = cli::timebase(s.timebase);
        char text[200];
        std::snprintf(text, sizeof text,
                      "--pretrigger %g %s is outside the window of timebase %s: %g to %g %s", s.pretrigger, t.unit,
                      t.name, pretrigger_low(s.timebase), pretrigger_high(s.timebase), t.unit);
        throw UsageError(text);
    }

    s.csv = args.value("--csv");
    s.svg = args.value("--svg");
    if ((s.csv && s.csv->empty()) || (s.svg && s.svg->empty())) throw UsageError("an output file needs a name");
    no_positionals(args);
    return s;
}

int run_acquire(Args &args, const Globals &globals) {
    const AcquireSettings s = acquire_settings(args);
    // Opened first: an output that cannot be written is reported before the instrument is touched.
    std::unique_ptr<rt::AtomicFile> csv, svg;
    if (s.csv) csv = create_output(*s.csv);
    if (s.svg) svg = create_output(*s.svg);

    Instrument scope(choose_target(globals.resource), {});
    const ViSession vi = scope.session();
    const auto input = static_cast<ViInt16>(s.channel);
    const auto source = static_cast<ViInt16>(s.channel - 1);
    scope.check(vqd4k18_verticalSetup(vi, input, VI_TRUE, static_cast<ViInt16>(s.coupling),
                                      static_cast<ViInt16>(s.probe), static_cast<ViInt16>(s.range), 0.0, 0.0),
                "setting up channel " + std::to_string(s.channel));
    scope.check(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(s.timebase), s.pretrigger), "setting the timebase");
    // An automatic edge trigger on the channel itself: rising edge at 0 V, the shortest hold-off.
    scope.check(vqd4k18_setGeneralTrigger(vi, source, 1, 0, 0, 1, 0.0, 4e-8), "setting the trigger");
    scope.check(vqd4k18_runAcquisition(vi, VI_TRUE), "starting the acquisition");

    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    scope.check(vqd4k18_readChToArr(vi, source, volts.data(), &samples, &start, &interval),
                "reading the trace of channel " + std::to_string(s.channel));

    const Trace trace{volts.data(), samples, start, interval};
    const Timebase &t = timebase(s.timebase);
    const Range &r = range(s.range);
    if (csv) {
        write_csv(csv->stream(), trace);
        commit_output(*csv);
    }
    if (svg) {
        char title[160];
        std::snprintf(title, sizeof title, "channel %d - %s/div, range %s, %s coupling, probe x%d", s.channel, t.name,
                      r.name, kCouplingNames[s.coupling], s.probe);
        write_svg(svg->stream(), trace, title, r.volts / 2);
        commit_output(*svg);
    }

    std::printf("channel:   %d (%s, %s, probe x%d)\n", s.channel, r.name, kCouplingNames[s.coupling], s.probe);
    std::printf("timebase:  %s/div, pre-trigger %g %s\n", t.name, s.pretrigger, t.unit);
    std::printf("samples:   %d\n", samples);
    std::printf("interval:  %g s\n", interval);
    if (samples > 0) {
        const TraceStats stats = stats_of(trace);
        std::printf("min:       %.6g V\nmax:       %.6g V\nmean:      %.6g V\n", stats.min, stats.max, stats.mean);
    }
    if (csv) std::printf("csv:       %s\n", csv->path().c_str());
    if (svg) std::printf("svg:       %s\n", svg->path().c_str());
    return 0;
}

}  // namespace

const Subcommand kAcquire{"acquire", "capture a channel's trace; write it as CSV and SVG", kAcquireUsage, run_acquire};

}  // namespace vqd4k18::cli
