// measure and cursors: readings the instrument takes on a trace.
#include "command_support.h"
#include "json.h"
#include "names.h"
#include "trace_output.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <strings.h>
#include <vector>

namespace vqd4k18::cli {

namespace {

constexpr const char *kMeasureUsage =
    "usage: vqd4k18 measure NAME... [--channel 1|2] [--repeat N] [--json] [--resource NAME]\n"
    "\n"
    "Reads the instrument's automatic measurements of a channel (default 1), one line each.\n"
    "NAME is one of: min max ptp low high ampl rms mean rise-overshoot fall-overshoot\n"
    "rise-time fall-time pwidth nwidth period freq duty pulses phase (phase is taken\n"
    "between the channel and the other one). --repeat N takes N readings of each, running an\n"
    "acquisition between them, and prints the count, minimum, maximum, mean and standard\n"
    "deviation (of the sample: n - 1) of each, with its unit. --json prints one JSON object.\n";

constexpr const char *kCursorsUsage =
    "usage: vqd4k18 cursors set [--mode off|two|phase] [--channel 1|2] [--t1 POS] [--t2 POS]\n"
    "                           [--tphase POS] [--auto on|off] [--resource NAME]\n"
    "       vqd4k18 cursors read [--channel 1|2] [--resource NAME]\n"
    "\n"
    "set places the cursors on a channel's trace (default: two cursors on channel 1, automatic\n"
    "cursors off); positions are screen positions from 0 to 2000 (default 0) across the 10\n"
    "divisions, and every position is checked whatever the mode uses. read says which cursors\n"
    "are on, then prints the positions with their times in seconds from the trigger point, the\n"
    "levels and their differences, and the phase cursor when phase cursors are on; with the\n"
    "cursors off it says so.\n";

// A reading as "1.5 V".
std::string text_of(ViReal64 value, const char *unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g%s%s", value, *unit ? " " : "", unit);
    return text;
}

int run_measure(Args &args, const Globals &globals) {
    const int channel = channel_option(args);
    const bool json = args.flag("--json");
    const auto repeat_text = args.value("--repeat");
    const int repeat = repeat_text ? parse_integer("--repeat", *repeat_text) : 1;
    if (repeat < 1) throw UsageError("--repeat: " + *repeat_text + " is not a count of one or more");
    const auto names = args.positionals();
    if (names.empty()) throw UsageError("missing a measurement name: one of " + measurement_names());
    std::vector<int> measures;
    for (const std::string &name : names) {
        const auto index = measurement_index(name);
        if (!index) throw UsageError("'" + name + "' is not one of " + measurement_names());
        measures.push_back(*index);
    }

    Instrument scope(choose_target(globals.resource));
    std::vector<std::vector<double>> readings(measures.size());
    for (int round = 0; round < repeat; ++round) {
        if (round > 0) scope.check(vqd4k18_runAcquisition(scope.session(), VI_TRUE), "starting an acquisition");
        for (std::size_t i = 0; i < measures.size(); ++i) {
            ViReal64 reading = 0;
            scope.check(vqd4k18_readMeasurement(scope.session(), static_cast<ViInt16>(measures[i]),
                                                static_cast<ViInt16>(channel - 1), &reading),
                        std::string("measuring ") + measurement(measures[i]).name + " on channel " + std::to_string(channel));
            readings[i].push_back(reading);
        }
    }

    std::vector<std::string> objects;
    for (std::size_t i = 0; i < measures.size(); ++i) {
        const Measurement &m = measurement(measures[i]);
        const std::string label = std::string(m.name) + ":";
        if (repeat_text) {
            const Statistics s = statistics_of(readings[i]);
            if (json) {
                std::vector<std::string> values;
                for (const double r : readings[i]) values.push_back(json_number(r));
                objects.push_back(JsonObject()
                                      .text("name", m.name)
                                      .text("unit", m.unit)
                                      .integer("count", repeat)
                                      .number("min", s.min)
                                      .number("max", s.max)
                                      .number("mean", s.mean)
                                      .number("std_dev", s.std_dev)
                                      .json("readings", json_array(values))
                                      .str());
            } else {
                std::printf("%-15s count %d, min %s, max %s, mean %s, std dev %s\n", label.c_str(), repeat,
                            text_of(s.min, m.unit).c_str(), text_of(s.max, m.unit).c_str(),
                            text_of(s.mean, m.unit).c_str(), text_of(s.std_dev, m.unit).c_str());
            }
        } else if (json) {
            objects.push_back(
                JsonObject().text("name", m.name).text("unit", m.unit).number("value", readings[i].front()).str());
        } else {
            std::printf("%-15s %s\n", label.c_str(), text_of(readings[i].front(), m.unit).c_str());
        }
    }
    if (json) {
        JsonObject out;
        out.integer("channel", channel);
        if (repeat_text) out.integer("repeat", repeat);
        std::printf("%s\n", out.json("measurements", json_array(objects)).str().c_str());
    }
    return 0;
}

constexpr double kCursorLowest = 0.0, kCursorHighest = 2000.0;
constexpr double kScreenDivisions = 10.0;

double cursor_position(const std::optional<std::string> &text, const char *option) {
    if (!text) return kCursorLowest;
    const double position = parse_real(option, *text);
    if (position < kCursorLowest || position > kCursorHighest)
        throw UsageError(std::string(option) + ": " + *text + " is outside the screen positions 0 to 2000");
    return position;
}

bool is_on(const std::string &answer) { return answer == "1" || strcasecmp(answer.c_str(), "ON") == 0; }

// A real the instrument answered; a query it cannot answer with one is a fault of the line.
double real_answer(const Instrument &scope, const char *query) {
    const std::string answer = ask(scope, query);
    char *end = nullptr;
    const double value = std::strtod(answer.c_str(), &end);
    if (end == answer.c_str()) throw std::runtime_error(std::string("the answer to ") + query + " is not a number: " + answer);
    return value;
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
    const bool two = is_on(ask(scope, "DISP:CURS:STAT?\r"));
    const bool phase = is_on(ask(scope, "DISP:CURS:PHAS:STAT?\r"));
    if (!two && !phase) {
        std::printf("cursors: off\n");
        return 0;
    }
    const double kUnread = std::numeric_limits<double>::quiet_NaN();
    ViReal64 r_t1 = 0, r_t2 = 0, dt = 0, r_tphase = kUnread, v1 = 0, v2 = 0, dv = 0, vphase = kUnread;
    scope.check(vqd4k18_readCursors(scope.session(), reference, &r_t1, &r_t2, &dt, &r_tphase, &v1, &v2, &dv, &vphase),
                "reading the cursors");
    // The screen spans 10 divisions from the trigger position; positions 0 to 2000 across it.
    const double seconds_per_position = real_answer(scope, "DISP:TRAC:X:PDIV?\r") * kScreenDivisions / kCursorHighest;
    const double left_edge_s = real_answer(scope, "SWE:OFFS:TIME?\r");
    auto at = [&](double position) { return left_edge_s + position * seconds_per_position; };
    std::printf("cursors: %s on channel %d\n", phase ? "phase" : "two", channel);
    std::printf("t1:     %.6g (%.6g s)\nt2:     %.6g (%.6g s)\ndt:     %.6g (%.6g s)\n", r_t1, at(r_t1), r_t2, at(r_t2),
                dt, dt * seconds_per_position);
    std::printf("v1:     %.6g V\nv2:     %.6g V\ndv:     %.6g V\n", v1, v2, dv);
    // Only phase cursors report the third position.
    if (!std::isnan(r_tphase)) std::printf("tphase: %.6g (%.6g s)\nvphase: %.6g V\n", r_tphase, at(r_tphase), vphase);
    return 0;
}

}  // namespace

const Subcommand kMeasure{"measure", "read automatic measurements, once or with statistics", kMeasureUsage, run_measure};
const Subcommand kCursors{"cursors", "place or read the screen cursors", kCursorsUsage, run_cursors};

}  // namespace vqd4k18::cli
