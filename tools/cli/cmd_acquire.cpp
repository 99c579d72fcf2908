// acquire: one or both channels, the timebase and a trigger set up, one or many acquisitions
// read and kept.
#include "command_support.h"
#include "format/engineering.h"
#include "json.h"
#include "names.h"
#include "outputs.h"
#include "trace_output.h"
#include "trigger_options.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vqd4k18::cli {

namespace {

// Turns the words of the subcommand into checked settings, sets the instrument up once, then loops
// over the frames: take the traces, add them to the running totals, write them out. Settings and
// output paths are checked before the instrument is opened, so a refusal there sends nothing to
// it. A CaptureInfo travels along: run_acquire fills in what was set, take() the sample count and
// interval, and the writers and the summary read it. The signal handler only raises a flag at the
// first Ctrl-C, which the frame loop and the trigger wait look at.
constexpr const char *kAcquireUsage =
    "usage: vqd4k18 acquire [--channel 1|2|1,2] [--timebase TIME] [--range RANGE]\n"
    "                       [--coupling ac|dc|gnd] [--probe 1|10|100|1000]\n"
    "                       [--pretrigger VALUE] [--frames N [--split]] [--csv FILE|-]\n"
    "                       [--svg FILE] [--json] [--overwrite] [--offset V] [--bandwidth HZ]\n"
    "                       [--average N] [--single [--wait S]] [trigger options] [--resource NAME]\n"
    "\n"
    "Sets up the channels, the timebase and the trigger (an automatic edge trigger on the first\n"
    "channel unless told otherwise),\n"
    "runs an acquisition, reads the trace of every channel of it and prints the sample count,\n"
    "the interval and each channel's minimum, maximum and mean (--json: one JSON object).\n"
    "--csv writes the traces as a table (comment lines saying what shaped the capture, then\n"
    "time_s and one column per channel; - for standard output), --svg as a plot of the screen.\n"
    "Times are seconds from the trigger point.\n"
    "\n"
    "  --channel     input 1, 2 or both: 1,2 (default 1); the settings apply to each\n"
    "  --timebase    time per division (default 500us): 1ns 2ns 5ns 10ns 25ns 50ns 125ns\n"
    "                250ns 500ns 1us 2.5us 5us 10us 25us 50us 100us 200us 500us 1ms 2ms 5ms\n"
    "                10ms 20ms 50ms 100ms 200ms 500ms 1s 2s 5s 10s 20s 50s 100s 200s\n"
    "  --range       peak-to-peak range over the 8 divisions (default 4V): 20mV 40mV 80mV\n"
    "                160mV 400mV 800mV 1.6V 4V 8V 16V 40V 80V 160V 400V 800V 1.6kV 4kV 8kV\n"
    "  --coupling    input coupling (default dc)\n"
    "  --probe       probe factor (default 1); x1 allows 20mV..80V, x10 160mV..800V,\n"
    "                x100 1.6V..8kV, x1000 16V..8kV\n"
    "  --pretrigger  the trigger position: the time of the screen's left edge from the\n"
    "                trigger point, in the timebase's unit (ns, us, ms or s; default 0), from\n"
    "                -10 to +25 times the timebase's number (-5000..12500 for 500us). Negative\n"
    "                shows what came before the trigger: at -5 divisions the trigger point is\n"
    "                mid-screen. Positive delays the screen past the trigger point, which is\n"
    "                then off the screen. The first CSV time is this position in seconds.\n"
    "  --frames      N acquisitions in a row (default 1): one CSV with a frame column first\n"
    "                (frames numbered from 1), or with --split one CSV per frame, FILE-1.csv\n"
    "                and so on; one SVG per frame. Ctrl-C stops after the current frame and\n"
    "                keeps every frame written whole.\n"
    "  --overwrite   replace existing files; without it an existing file is refused\n"
    "  --offset      the vertical offset in volts (default 0; as far as the range allows)\n"
    "  --bandwidth   a bandwidth limit in hertz (20e6 or 20MHz), or full (the default)\n"
    "  --average     the average of N acquisitions: 2, 4, 16 or 64 (default none)\n"
    "  --single      one acquisition: the trigger armed in single mode, then waited for (up to\n"
    "                --wait seconds, default 10; Ctrl-C gives up) before the traces are read\n"
    "\n"
    "Trigger options (the trigger subcommand sets them alone):\n";

// The position is the coupling number handed to the driver, so the order must stay: parse_choice
// returns an index into this list, and the default of 1 is dc.
constexpr const char *kCouplingNames[] = {"ac", "dc", "gnd"};
// The vertical resolution: the range's 8 divisions in 256 levels.
constexpr double kDivisionsPerRange = 8, kLevelsPerRange = 256;
// The shell convention for a program ended by a signal: 128 plus SIGINT's number, 2.
constexpr int kExitInterrupted = 130;

// setWaveformDisplay's average counts, by their index.
constexpr int kAverageCounts[] = {0, 2, 4, 16, 64};
constexpr double kDefaultWaitS = 10.0;

// What the options amount to, with the defaults in place. The timebase and range are table
// indexes, and their 0 is only a placeholder: acquire_settings looks up 500us and 4V when the
// options are absent.
struct AcquireSettings {
    // Input numbers counted from 1; never empty, since the trigger default and the plot title use
    // front().
    std::vector<int> channels{1};
    int timebase = 0;
    int range = 0;
    int coupling = 1;
    int probe = 1;
    // In the timebase's own unit, not in seconds: -2500 at 500us means 2500 us before the trigger
    // point.
    double pretrigger = 0;
    int frames = 1;
    bool split = false, json = false, overwrite = false;
    std::optional<std::string> csv, svg;
    double offset_v = 0;
    double bandwidth_hz = 0;  // 0: the full bandwidth
    // An index into kAverageCounts, not the count itself: 3 stands for 16 acquisitions.
    int average_index = 0;    // 0: no averaging
    bool single = false;
    double wait_s = kDefaultWaitS;
    TriggerSettings trigger;
};

// The choices "1" and "2" have the indexes 0 and 1, so one is added to get the input; index 2 is
// the pair.
std::vector<int> channels_from(const std::optional<std::string> &text) {
    if (!text) return {1};
    const int which = parse_choice("--channel", *text, {"1", "2", "1,2"});
    return which == 2 ? std::vector<int>{1, 2} : std::vector<int>{which + 1};
}

// The order matters where one option is judged by another: the range before the probe that limits
// it, the timebase before the pretrigger, the channels before the trigger, --single before --wait.
// Rules that join several outputs come last, once all of them are known.
AcquireSettings acquire_settings(Args &args) {
    AcquireSettings s;
    s.channels = channels_from(args.value("--channel"));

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
    // This lookup also validates the factor: a probe without a window is not one the instrument
    // knows.
    const auto window = probe_window(s.probe);
    if (!window) throw UsageError("--probe: " + std::to_string(s.probe) + " is not one of 1, 10, 100 or 1000");
    // Compared as table indexes, both ends included, so the check relies on the ranges being
    // listed in order of size. With x10, 20mV lies below the lowest entry, 160mV, and is refused.
    if (s.range < window->lowest || s.range > window->highest)
        throw UsageError("--range " + std::string(cli::range(s.range).name) + " cannot be used with probe x" +
                         std::to_string(s.probe) + ": it allows " + cli::range(window->lowest).name + " to " +
                         cli::range(window->highest).name);

    if (const auto pretrigger = args.value("--pretrigger")) s.pretrigger = parse_real("--pretrigger", *pretrigger);
    // Checked even when the option is absent, as the limits depend on the timebase. For 500us they
    // are -5000 and 12500, that is 10 divisions before to 25 after.
    if (!pretrigger_fits(s.timebase, s.pretrigger)) {
        const Timebase &t = cli::timebase(s.timebase);
        char text[200];
        std::snprintf(text, sizeof text,
                      "--pretrigger %g %s is outside the window of timebase %s: %g to %g %s", s.pretrigger, t.unit,
                      t.name, pretrigger_low(s.timebase), pretrigger_high(s.timebase), t.unit);
        throw UsageError(text);
    }
    if (const auto offset = args.value("--offset")) s.offset_v = parse_real("--offset", *offset);
    // "full" skips the block and leaves 0, which stands for the full bandwidth.
    if (const auto bandwidth = args.value("--bandwidth"); bandwidth && *bandwidth != "full") {
        // "20MHz" gives 20 times 1e6 here. "20e6" has no unit, so it comes back as nothing,
        // becomes 0 and is read as a plain number by the next line.
        s.bandwidth_hz = parse_quantity("--bandwidth", *bandwidth, "Hz").value_or(0);
        if (s.bandwidth_hz == 0) s.bandwidth_hz = parse_real("--bandwidth", *bandwidth);
        // Needed because 0 would otherwise mean the full bandwidth, and a negative quantity gets
        // past the test for 0 above.
        if (s.bandwidth_hz <= 0) throw UsageError("--bandwidth: " + *bandwidth + " is not a frequency above 0");
    }
    if (const auto average = args.value("--average")) {
        // "1" is in the list only to keep the indexes in step with kAverageCounts: "4" gives 2,
        // and entry 2 there is 4. Index 0 means no averaging, so it is refused below.
        s.average_index = parse_choice("--average", *average, {"1", "2", "4", "16", "64"});
        if (s.average_index == 0) throw UsageError("--average: 1 is no average: give 2, 4, 16 or 64");
    }
    s.single = args.flag("--single");
    if (const auto wait = args.value("--wait")) {
        if (!s.single) throw UsageError("--wait belongs to --single");
        s.wait_s = parse_real("--wait", *wait);
        if (s.wait_s <= 0) throw UsageError("--wait: " + *wait + " is not a time above 0");
    }
    s.trigger = trigger_settings(args, s.channels.front());
    // Has to follow trigger_settings, whose result replaces the whole trigger; the single mode
    // then wins over any mode the trigger options gave.
    if (s.single) s.trigger.mode = kSingleMode;
    if (const auto frames = args.value("--frames")) {
        s.frames = parse_integer("--frames", *frames);
        if (s.frames < 1) throw UsageError("--frames: " + *frames + " is not a count of one or more");
    }
    s.split = args.flag("--split");
    s.json = args.flag("--json");
    s.overwrite = args.flag("--overwrite");
    s.csv = args.value("--csv");
    s.svg = args.value("--svg");
    // "--csv=" is accepted by the option parser and yields an empty name, which is caught here.
    if ((s.csv && s.csv->empty()) || (s.svg && s.svg->empty())) throw UsageError("an output file needs a name");
    if (s.split && !s.csv) throw UsageError("--split belongs to --csv");
    // Reading *s.csv is allowed because the line before has refused --split without --csv.
    if (s.split && *s.csv == "-") throw UsageError("--split writes files: it cannot go to standard output");
    if (s.svg && *s.svg == "-" && s.frames > 1) throw UsageError("--svg writes one file per frame: name a file");
    if (s.single && s.frames > 1) throw UsageError("--single takes one acquisition: it excludes --frames");
    // The JSON object and the data would otherwise compete for standard output.
    if (s.json && ((s.csv && *s.csv == "-") || (s.svg && *s.svg == "-")))
        throw UsageError("--json and an output to standard output exclude each other");
    // Must come after the last option is taken, since a word still in args counts as left over.
    no_positionals(args);
    return s;
}

// The files of a run, known before anything is sent, so that the overwrite rule and the
// refusal of two outputs naming one file hold for every frame.
struct OutputPlan {
    std::vector<std::string> csv;  // one, or one per frame with --split
    std::vector<std::string> svg;  // one, or one per frame
    std::vector<std::string> all() const {
        std::vector<std::string> paths = csv;
        paths.insert(paths.end(), svg.begin(), svg.end());
        return paths;
    }
};

// Names every output of the run in frame order, so that frame f finds its file at f - 1. Three
// frames with --split, --csv and --svg give three names of each kind; without --split, one CSV and
// three SVGs. All paths are checked before the first is opened, so a clash at the last frame stops
// the run at its start.
OutputPlan plan_outputs(const AcquireSettings &s) {
    OutputPlan plan;
    // With a single frame --split changes nothing: the CSV keeps the name as given.
    const bool csv_per_frame = s.split && s.frames > 1;
    for (int f = 1; f <= s.frames; ++f) {
        if (s.csv && (csv_per_frame || f == 1)) plan.csv.push_back(csv_per_frame ? numbered_path(*s.csv, f) : *s.csv);
        if (s.svg) plan.svg.push_back(s.frames > 1 ? numbered_path(*s.svg, f) : *s.svg);
    }
    for (const std::string &path : plan.all()) refuse_existing(path, s.overwrite);
    refuse_same_file(plan.all());
    for (const std::string &path : plan.all())
        if (path != "-") require_writable_folder(path);
    return plan;
}

// The type a signal handler may write to; volatile makes the loops that test it read it again each
// time.
volatile std::sig_atomic_t interrupted = 0;

// The first Ctrl-C lets the current frame finish; a second one ends the program at once, the
// temporary files of what was being written removed first.
void on_interrupt(int) {
    if (interrupted) {
        // Has to come before _exit, which runs no destructors and no exit handlers that could
        // clean up later.
        remove_temporary_files_now();
        ::_exit(kExitInterrupted);
    }
    interrupted = 1;
}

// sigaction leaves the handler in place after the first signal, which is what lets a second Ctrl-C
// reach it.
void catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    // System calls that can be restarted go on after the signal instead of failing with EINTR, so
    // the frame under way can be finished.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Running figures of one channel over all frames, kept so that no trace has to stay in memory.
struct ChannelTotals {
    double min = 0, max = 0, sum = 0;
    long long count = 0;
    void add(const std::vector<double> &volts) {
        if (volts.empty()) return;
        const Statistics s = statistics_of(volts);
        // While count is 0 the stored 0 is only a placeholder; comparing with it would report a
        // minimum of 0 V for a trace that stays above 0.
        min = count ? std::min(min, s.min) : s.min;
        max = count ? std::max(max, s.max) : s.max;
        // Weights each trace's mean by its length: 2 samples of mean 1 and 4 of mean 4 add up to
        // 18 over 6 samples, a mean of 3.
        sum += s.mean * static_cast<double>(volts.size());
        count += static_cast<long long>(volts.size());
    }
    double mean() const { return count ? sum / static_cast<double>(count) : 0; }
};

// One run of the instrument: set up once, then one acquisition per frame, every channel read.
class Acquisition {
public:
    // Keeps references only, so the instrument and the settings must outlive this object.
    Acquisition(const Instrument &scope, const AcquireSettings &s) : scope_(scope), s_(s) {}

    // To be called once before the first take(). Each driver status goes through check() with
    // words that name the step, so a failure says which setting was refused.
    void set_up() {
        const ViSession vi = scope_.session();
        for (const int channel : s_.channels)
            scope_.check(vqd4k18_verticalSetup(vi, static_cast<ViInt16>(channel), VI_TRUE,
                                               static_cast<ViInt16>(s_.coupling), static_cast<ViInt16>(s_.probe),
                                               static_cast<ViInt16>(s_.range), s_.offset_v, s_.bandwidth_hz),
                         "setting up channel " + std::to_string(channel));
        scope_.check(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(s_.timebase), s_.pretrigger),
                     "setting the timebase");
        set_up_trigger(scope_, s_.trigger);
        // Index 0 leaves the averaging untouched. The driver is given the index; the count appears
        // only in the message.
        if (s_.average_index > 0)
            scope_.check(vqd4k18_setWaveformDisplay(vi, 1, static_cast<ViInt16>(s_.average_index), 0, VI_TRUE),
                         "setting the average of " + std::to_string(kAverageCounts[s_.average_index]));
    }

    // Runs one acquisition and reads each channel of it; the sample count and interval go to info.
    Frame take(CaptureInfo &info) {
        const ViSession vi = scope_.session();
        scope_.check(vqd4k18_runAcquisition(vi, VI_TRUE), "starting the acquisition");
        // In single mode the traces are read only once the trigger has come; if the wait fails,
        // its exception leaves before any trace is read.
        if (s_.single) wait_for_trigger();
        Frame frame;
        for (const int channel : s_.channels) {
            // Sized for the longest record the driver can fill in, then cut down to the count it
            // reports.
            std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
            ViInt32 samples = 0;
            ViReal64 start = 0, interval = 0;
            // The read call counts channels from 0, whereas the vertical setup takes the input
            // number as it is, hence the - 1 here alone.
            scope_.check(vqd4k18_readChToArr(vi, static_cast<ViInt16>(channel - 1), volts.data(), &samples, &start, &interval),
                         "reading the trace of channel " + std::to_string(channel));
            // A negative count is raised to 0 first, as the cast would turn it into an enormous
            // size.
            volts.resize(static_cast<std::size_t>(std::max<ViInt32>(samples, 0)));
            // The first channel states the sample count and interval for the frame. The others
            // must match it exactly, because the table has one time column for all channels.
            if (frame.empty()) {
                info.samples = samples;
                info.interval_s = interval;
            } else if (samples != info.samples || interval != info.interval_s) {
                throw std::runtime_error("the channels' traces of one acquisition differ in length or interval");
            }
            frame.push_back(std::move(volts));
        }
        return frame;
    }

private:
    // The armed acquisition is over when the instrument says its operations are complete
    // ("*OPC?" answers once it has triggered); asked in slices, so that Ctrl-C ends the wait.
    void wait_for_trigger() {
        // How long one read may block, and so about how late a Ctrl-C or the deadline is noticed:
        // a wait of 10 s is cut into some 50 reads.
        constexpr ViUInt32 kSliceMs = 200;
        ViUInt32 session_timeout = 0;
        // Remembered because the slices below overwrite the session's time-out.
        scope_.check(vqd4k18ext_getTimeout(scope_.session(), &session_timeout), "reading the time-out");
        // Sent once, before the loop; the loop only goes on reading the one answer.
        send(scope_, "*OPC?\r");
        std::string answer(64, '\0');
        // Bytes of the answer received so far, carried from one slice into the next so that a
        // partial answer is continued.
        ViUInt32 held = 0;
        // The steady clock is not moved by changes to the system time, so the wait keeps its
        // length.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(s_.wait_s);
        std::fprintf(stderr, "vqd4k18 acquire: armed, waiting for the trigger (up to %s)\n",
                     format::engineering(s_.wait_s, "s").c_str());
        // Starts as a time-out so that the loop is entered, and so that a Ctrl-C already pending
        // counts as no trigger rather than as success.
        ViStatus status = VI_ERROR_TMO;
        while (status == VI_ERROR_TMO && !interrupted && std::chrono::steady_clock::now() < deadline) {
            scope_.check(vqd4k18ext_setTimeout(scope_.session(), kSliceMs), "setting the time-out");
            ViUInt32 got = 0;
            // Not passed to check() here, because a time-out is the normal result of a slice. Any
            // other status ends the loop and is judged after it.
            status = vqd4k18ext_readResponse(scope_.session(), reinterpret_cast<ViByte *>(&answer[0]),
                                             static_cast<ViUInt32>(answer.size()), held, &got, nullptr, nullptr, nullptr);
            held = got;
        }
        // Put back before the outcome is judged, so that the device clear and the trace reads run
        // under the session's own time-out and not under a slice's.
        vqd4k18ext_setTimeout(scope_.session(), session_timeout);
        // Still a time-out means the loop ended by the deadline or by Ctrl-C; the flag tells which
        // one to report.
        if (status == VI_ERROR_TMO) {
            // The armed acquisition may still answer: a device clear keeps that from the next query.
            vqd4k18ext_clear(scope_.session());
            throw std::runtime_error(interrupted ? "interrupted while waiting for the trigger"
                                                 : "no trigger within " + format::engineering(s_.wait_s, "s"));
        }
        scope_.check(status, "waiting for the trigger");
    }

    const Instrument &scope_;
    const AcquireSettings &s_;
};

// Gives, for instance, "channel 1, channel 2 - 500us/div, range 4V, dc coupling, probe x1 - frame
// 2 of 5". The first channel speaks for all, since the settings apply to each; info.channels must
// not be empty.
std::string svg_title(const CaptureInfo &info, int frame, int frames) {
    std::string title;
    for (const auto &c : info.channels)
        title += (title.empty() ? "" : ", ") + ("channel " + std::to_string(c.input));
    title += " - " + info.timebase + "/div, range " + info.channels.front().range + ", " + info.channels.front().coupling +
             " coupling, probe x" + std::to_string(info.channels.front().probe);
    if (frames > 1) title += " - frame " + std::to_string(frame) + " of " + std::to_string(frames);
    return title;
}

// Here frames is the number of frames finished, while s.frames is the number asked for. totals and
// info.channels run in parallel, one entry per channel in the same order.
void print_summary(std::FILE *out, const CaptureInfo &info, const std::vector<ChannelTotals> &totals, int frames,
                   const OutputPlan &plan, const AcquireSettings &s) {
    const Timebase &t = timebase(s.timebase);
    if (s.json) {
        std::vector<std::string> channels;
        for (std::size_t c = 0; c < info.channels.size(); ++c) {
            const auto &ch = info.channels[c];
            channels.push_back(JsonObject()
                                   .integer("channel", ch.input)
                                   .text("range", ch.range)
                                   .text("coupling", ch.coupling)
                                   .integer("probe", ch.probe)
                                   .number("min", totals[c].min)
                                   .number("max", totals[c].max)
                                   .number("mean", totals[c].mean())
                                   .str());
        }
        auto texts = [](const std::vector<std::string> &paths) {
            std::vector<std::string> items;
            for (const std::string &p : paths) items.push_back(json_text(p));
            return json_array(items);
        };
        std::fprintf(out, "%s\n", JsonObject()
                                      .text("instrument", info.instrument)
                                      .text("driver", info.driver)
                                      .text("captured", info.captured)
                                      .text("timebase", info.timebase)
                                      .number("trigger_position_s", info.trigger_s)
                                      .integer("samples", info.samples)
                                      .number("interval_s", info.interval_s)
                                      .integer("frames", frames)
                                      .json("channels", json_array(channels))
                                      .json("csv", texts(plan.csv))
                                      .json("svg", texts(plan.svg))
                                      .str()
                                      .c_str());
        return;
    }
    std::fprintf(out, "timebase:  %s/div, trigger position %s\n", t.name, format::engineering(info.trigger_s, "s").c_str());
    std::fprintf(out, "samples:   %d\ninterval:  %s\n", info.samples, format::engineering(info.interval_s, "s").c_str());
    // Tests the count asked for but prints the count done, so a run of 5 stopped after the first
    // still says 1.
    if (s.frames > 1) std::fprintf(out, "frames:    %d\n", frames);
    for (std::size_t c = 0; c < info.channels.size(); ++c) {
        const auto &ch = info.channels[c];
        std::fprintf(out, "channel:   %d (%s, %s, probe x%d)\n", ch.input, ch.range.c_str(), ch.coupling.c_str(), ch.probe);
        // Below the vertical resolution a value reads 0 V, not 1.22465e-16 V.
        const double resolution = ch.volts_per_division * kDivisionsPerRange / kLevelsPerRange;
        // A channel without samples has no minimum or maximum to show. The resolution for a 4 V
        // range is 0.5 V times 8 over 256, about 15.6 mV.
        if (totals[c].count > 0)
            std::fprintf(out, "min:       %s\nmax:       %s\nmean:      %s\n",
                         format::engineering(totals[c].min, "V", resolution).c_str(),
                         format::engineering(totals[c].max, "V", resolution).c_str(),
                         format::engineering(totals[c].mean(), "V", resolution).c_str());
    }
    for (const std::string &p : plan.csv)
        if (p != "-") std::fprintf(out, "csv:       %s\n", p.c_str());
    for (const std::string &p : plan.svg)
        if (p != "-") std::fprintf(out, "svg:       %s\n", p.c_str());
}

// Failures leave as exceptions; only a finished or interrupted run returns a status.
int run_acquire(Args &args, const Globals &globals) {
    const AcquireSettings s = acquire_settings(args);
    OutputPlan plan = plan_outputs(s);
    // From here on a Ctrl-C leaves no temporary file behind: it is acted on between steps.
    catch_interrupt();
    // True for one frame and for many frames in a single table. With --split over several frames
    // csv stays null and each frame opens its own file in the loop.
    const bool one_csv = plan.csv.size() == 1;
    // Created first: an output that cannot be written is reported before the instrument is touched.
    std::unique_ptr<Output> csv;
    if (one_csv) csv = std::make_unique<Output>(plan.csv.front());
    // The summary leaves standard output to the data written there.
    std::FILE *summary = (csv && csv->is_standard_output()) || (s.svg && *s.svg == "-") ? stderr : stdout;

    Instrument scope(choose_target(globals.resource));
    CaptureInfo info;
    const Revisions revisions = revisions_of(scope);
    info.instrument = revisions.instrument;
    info.driver = revisions.driver;
    const Timebase &t = timebase(s.timebase);
    const Range &r = range(s.range);
    // Volts per division are the full range over its 8 divisions: 4 V gives 0.5 V.
    for (const int channel : s.channels)
        info.channels.push_back({channel, r.name, kCouplingNames[s.coupling], s.probe, r.volts / 8});
    info.timebase = t.name;
    info.timebase_s = t.number * t.unit_s;
    // The unit's length in seconds turns the pretrigger into a time: -2500 at 500us becomes
    // -0.0025 s.
    info.trigger_s = s.pretrigger * t.unit_s;
    info.trigger_input = trigger_input(s.trigger);
    info.trigger_level_v = s.trigger.level_v;

    Acquisition acquisition(scope, s);
    acquisition.set_up();
    // The counter redraws itself with a carriage return, which only makes sense on a terminal.
    const bool progress = s.frames > 1 && ::isatty(STDERR_FILENO);
    std::vector<ChannelTotals> totals(s.channels.size());
    int frames_done = 0;
    std::string first_captured;
    // Shared by the normal end and the error path. A shared CSV without one finished frame is not
    // committed, so no table holding just a header takes its final name.
    auto keep_whole_frames = [&] {
        if (csv && frames_done > 0) csv->commit();
        if (progress) std::fputc('\n', stderr);
    };
    try {
        // The flag is tested between frames only, so a Ctrl-C during a frame still lets its files
        // be written.
        for (int f = 1; f <= s.frames && !interrupted; ++f) {
            if (progress) std::fprintf(stderr, "\rframe %d of %d", f, s.frames);
            info.captured = utc_now();
            if (f == 1) first_captured = info.captured;
            // take() overwrites the sample count and interval in info, so the previous frame's
            // values are copied first. At frame 1 there are none yet, and the comparison is
            // skipped.
            const CaptureInfo before = info;
            const Frame frame = acquisition.take(info);
            // One CSV states one record length and interval for all its frames.
            if (f > 1 && (info.samples != before.samples || info.interval_s != before.interval_s))
                throw std::runtime_error("the record changed length or interval at frame " + std::to_string(f));
            for (std::size_t c = 0; c < frame.size(); ++c) totals[c].add(frame[c]);
            // 0 means no frame column: a file holding a single frame does not need one.
            const int frame_column = s.frames > 1 && one_csv ? f : 0;
            if (csv) {
                // Waits until the first take() has put the sample count and interval into info.
                if (f == 1) write_csv_header(csv->stream(), info, frame_column > 0);
                write_csv_rows(csv->stream(), info, frame, frame_column);
            } else if (!plan.csv.empty()) {
                Output file(plan.csv[static_cast<std::size_t>(f - 1)]);
                write_csv_header(file.stream(), info, false);
                write_csv_rows(file.stream(), info, frame, 0);
                // Committed frame by frame, so that an error in a later frame leaves the earlier
                // files in place.
                file.commit();
            }
            if (!plan.svg.empty()) {
                Output file(plan.svg[static_cast<std::size_t>(f - 1)]);
                write_svg(file.stream(), info, frame, svg_title(info, f, s.frames));
                file.commit();
            }
            // Set last, so a frame that fails anywhere above is not counted.
            frames_done = f;
        }
    } catch (...) {
        // What was captured whole stays, and the user learns how much of it there is.
        keep_whole_frames();
        if (s.frames > 1)
            std::fprintf(stderr, "vqd4k18 acquire: stopped by the error below: %d of %d frames kept\n", frames_done, s.frames);
        // Thrown on unchanged, so that the caller still reports the cause after the line about the
        // frames kept.
        throw;
    }
    keep_whole_frames();
    if (frames_done < s.frames) {
        plan.csv.resize(one_csv ? plan.csv.size() : static_cast<std::size_t>(frames_done));
        plan.svg.resize(std::min(plan.svg.size(), static_cast<std::size_t>(frames_done)));
    }
    // Each frame has put its own time here; the summary states when the run began.
    info.captured = first_captured;
    if (frames_done > 0) print_summary(summary, info, totals, frames_done, plan, s);
    // Holds even if the Ctrl-C came during the last frame: all frames are kept, yet the status is
    // 130.
    if (interrupted) {
        std::fprintf(stderr, "vqd4k18 acquire: interrupted: %d of %d frames kept\n", frames_done, s.frames);
        return kExitInterrupted;
    }
    return 0;
}

}  // namespace

// Must be defined before kAcquire, which keeps a pointer into this string: objects of one file are
// initialised in the order they are written.
const std::string kAcquireHelp = std::string(kAcquireUsage) + kTriggerUsage;
const Subcommand kAcquire{"acquire", "capture the channels' traces; write them as CSV and SVG", kAcquireHelp.c_str(),
                          run_acquire};

}  // namespace vqd4k18::cli
