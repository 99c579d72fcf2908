// measure and cursors: readings the instrument takes on a trace.
#include "command_support.h"
#include "names.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace vqd4k18::cli {

namespace {

constexpr const char *kMeasureUsage =
    "usage: vqd4k18 measure NAME... [--channel 1|2]\n"
    "\n"
    "Reads the instrument's automatic measurements of a channel (default 1), one line each.\n"
    "NAME is one of: min max ptp low high ampl rms mean rise-overshoot fall-overshoot\n"
    "rise-time fall-time pwidth nwidth period freq duty pulses phase (phase is taken\n"
    "between the channel and the other one).\n";

constexpr const char *kCursorsUsage =
    "usage: vqd4k18 cursors set [--mode off|two|phase] [--channel 1|2] [--t1 POS] [--t2 POS]\n"
    "                           [--tphase POS] [--auto on|off]\n"
    "       vqd4k18 cursors read [--channel 1|2]\n"
    "\n"
    "set places the cursors on a channel's trace (default: two cursors on channel 1, automatic\n"
    "cursors off); positions are screen positions from 0 to 2000 (default 0), and every\n"
    "position is checked whatever the mode uses. read prints the positions, the levels and\n"
    "their differences, and the phase cursor when phase cursors are on.\n";


// A reading as "1.5 V".
std::string text_of(ViReal64 value, const char *unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g%s%s", value, *unit ? " " : "", unit);
    return text;
}

int run_measure(Args &args, const Globals &globals) {
    const int channel = channel_option(args);
    const auto names = args.positionals();
    if (names.empty()) throw UsageError("missing a measurement name: one of " + measurement_names());
    std::vector<int> measures;
    for (const std::string &name : names) {
        const auto index = measurement_index(name);
        if (!index) throw UsageError("'" + name + "' is not one of " + measurement_names());
        measures.push_back(*index);
    }

    Instrument scope(choose_target(globals.resource));
    for (const int m : measures) {
        const Measurement &measurement = cli::measurement(m);
        ViReal64 reading = 0;
        scope.check(vqd4k18_readMeasurement(scope.session(), static_cast<ViInt16>(m),
                                            static_cast<ViInt16>(channel - 1), &reading),
                    std::string("measuring ") + measurement.name + " on channel " + std::to_string(channel));
        std::printf("%-15s %s\n", (std::string(measurement.name) + ":").c_str(), text_of(reading, measurement.unit).c_str());
    }
    return 0;
}

constexpr double kCursorLowest = 0.0, kCursorHighest = 2000.0;

double cursor_position(const std::optional<std::string> &text, const char *option) {
    if (!text) return kCursorLowest;
    const double position = parse_real(option, *text);
    if (position < kCursorLowest || position > kCursorHighest)
        throw UsageError(std::string(option) + ": " + *text + " is outside the screen positions 0 to 2000");
    return position;
}

int run_cursors(Args &args, const Globals &globals) {
    const int channel = channel_option(args);
    const auto mode_text = args.value("--mode");
    const auto auto_text = args.value("--auto");
    const auto t1_text = args.value("--t1");
    const auto t2_text = args.value("--t2");
    const auto tphase_text = args.value("--tphase");
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing set or read");
    const bool set = parse_choice("action", words[0], {"set", "read"}) == 0;
    if (words.size() > 1) throw UsageError("unexpected argument '" + words[1] + "'");
    const auto reference = static_cast<ViInt16>(channel - 1);

    if (set) {
        const int mode = mode_text ? parse_choice("--mode", *mode_text, {"off", "two", "phase"}) : 1;
        const bool automatic = auto_text && parse_choice("--auto", *auto_text, {"off", "on"}) == 1;
        const double t1 = cursor_position(t1_text, "--t1");
        const double t2 = cursor_position(t2_text, "--t2");
        const double tphase = cursor_position(tphase_text, "--tphase");
        Instrument scope(choose_target(globals.resource));
        scope.check(vqd4k18_setCursors(scope.session(), static_cast<ViInt16>(mode), reference,
                                       automatic ? VI_TRUE : VI_FALSE, t1, t2, tphase),
                    "setting the cursors");
        std::printf("cursors %s on channel %d\n", mode == 0 ? "off" : mode == 1 ? "set" : "set (phase)", channel);
        return 0;
    }
    if (mode_text || auto_text || t1_text || t2_text || tphase_text)
        throw UsageError("--mode, --auto and the positions belong to set");
    Instrument scope(choose_target(globals.resource));
    const double kUnread = std::numeric_limits<double>::quiet_NaN();
    ViReal64 r_t1 = 0, r_t2 = 0, dt = 0, r_tphase = kUnread, v1 = 0, v2 = 0, dv = 0, vphase = kUnread;
    scope.check(vqd4k18_readCursors(scope.session(), reference, &r_t1, &r_t2, &dt, &r_tphase, &v1, &v2, &dv, &vphase),
                "reading the cursors");
    std::printf("t1:     %.6g\nt2:     %.6g\ndt:     %.6g\nv1:     %.6g V\nv2:     %.6g V\ndv:     %.6g V\n", r_t1, r_t2,
                dt, v1, v2, dv);
    // Only phase cursors report the third position.
    if (!std::isnan(r_tphase)) std::printf("tphase: %.6g\nvphase: %.6g V\n", r_tphase, vphase);
    return 0;
}

}  // namespace

const Subcommand kMeasure{"measure", "read automatic measurements", kMeasureUsage, run_measure};
const Subcommand kCursors{"cursors", "place or read the screen cursors", kCursorsUsage, run_cursors};

}  // namespace vqd4k18::cli
