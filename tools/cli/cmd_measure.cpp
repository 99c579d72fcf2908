// measure and cursors: readings the instrument takes on a trace.
#include "command_support.h"
#include "format/engineering.h"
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
    "usage: vqd4k18 cursors set [--mode off|two|phase] [--channel 1|2] [--t1 AT] [--t2 AT]\n"
    "                           [--tphase AT] [--auto on|off] [--resource NAME]\n"
    "       vqd4k18 cursors read [--channel 1|2] [--resource NAME]\n"
    "\n"
    "set places the cursors on a channel's trace (default: two cursors on channel 1, automatic\n"
    "cursors off). AT is a time from the trigger point with its unit (250us, -1.5ms, 2e-4s) or\n"
    "a screen position from 0 to 2000 across the 10 divisions with the suffix pos (500pos); a\n"
    "cursor not given keeps its place. read says which cursors are on, on which channel (the\n"
    "one they are on, unless --channel moves them), then prints their times from the trigger\n"
    "point with their screen positions, the levels and their differences, and the phase\n"
    "cursor when phase cursors are on; with the cursors off it says so. Where the instrument\n"
    "does not tell its timebase or trigger position, times are said to be unknown.\n";

// A reading as "1.500 V".
std::string text_of(ViReal64 value, const char *unit) { return format::engineering(value, unit); }

int run_measure(Args &args, const Globals &globals) {
    const int channel = channel_option(args);
    const bool json = args.flag("--json");
    const auto repeat_text = args.value("--repeat");
    // A missing --repeat means one reading; repeat_text is kept because the output depends on
    // whether the option was given, not on the number.
    const int repeat = repeat_text ? parse_integer("--repeat", *repeat_text) : 1;
    if (repeat < 1) throw UsageError("--repeat: " + *repeat_text + " is not a count of one or more");
    const auto names = args.positionals();
    if (names.empty()) throw UsageError("missing a measurement name: one of " + measurement_names());
    // Names become indexes before the session is opened, so one misspelt name stops the run before
    // anything is measured. Order and repetitions are kept: a name given twice is read and printed
    // twice.
    std::vector<int> measures;
    for (const std::string &name : names) {
        const auto index = measurement_index(name);
        if (!index) throw UsageError("'" + name + "' is not one of " + measurement_names());
        measures.push_back(*index);
    }

    Instrument scope(choose_target(globals.resource));
    // readings[i] belongs to measures[i] and gains one value per round.
    std::vector<std::vector<double>> readings(measures.size());
    for (int round = 0; round < repeat; ++round) {
        // The first round reads the trace as the instrument holds it, so a plain measure changes
        // nothing. Later rounds start an acquisition first, since the same trace would only give
        // the same values again: --repeat 3 with two names makes 2 acquisitions and 6 readings.
        if (round > 0) scope.check(vqd4k18_runAcquisition(scope.session(), VI_TRUE), "starting an acquisition");
        // The names form the inner loop, so all readings of one round follow the same acquisition
        // start.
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
        // Tests the option, not the count, so --repeat 1 still prints the statistics layout and a
        // script that passes N gets one format for any N.
        if (repeat_text) {
            const Statistics s = statistics_of(readings[i]);
            if (json) {
                std::vector<std::string> values;
                // The single readings go into the JSON beside the statistics; the text output
                // leaves them out.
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
            // front() is valid because repeat is at least 1, so each list holds a value.
            objects.push_back(
                JsonObject().text("name", m.name).text("unit", m.unit).number("value", readings[i].front()).str());
        } else {
            std::printf("%-15s %s\n", label.c_str(), text_of(readings[i].front(), m.unit).c_str());
        }
    }
    if (json) {
        JsonObject out;
        out.integer("channel", channel);
        // Present only when the option was given, in step with the shape of the entries: "value"
        // without it, "count" and the statistics with it.
        if (repeat_text) out.integer("repeat", repeat);
        std::printf("%s\n", out.json("measurements", json_array(objects)).str().c_str());
    }
    return 0;
}

// The screen's horizontal positions. Over 10 divisions, 2000 positions make 200 per division.
constexpr double kCursorLowest = 0.0, kCursorHighest = 2000.0;
constexpr double kScreenDivisions = 10.0;

// Accepts "1" and "ON" in any case, the two usual forms of a SCPI boolean. Any other answer counts
// as off.
bool is_on(const std::string &answer) { return answer == "1" || strcasecmp(answer.c_str(), "ON") == 0; }

// Where the screen lies in time, as far as the instrument tells it: its left edge from the trigger
// point and the time of one screen position.
struct ScreenTime {
    // Both may be empty, because the instrument need not answer the queries behind them.
    std::optional<double> left_edge_s, seconds_per_position;
    bool known() const { return left_edge_s && seconds_per_position; }
    // The inverse of position_of. Both dereference the optionals without a test, so known() must
    // be true first. With the left edge at -1 ms and 1 us per position, position 1250 is -1 ms +
    // 1.25 ms = 250 us, and 250 us leads back to 1250.
    double time_of(double position) const { return *left_edge_s + position * *seconds_per_position; }
    double position_of(double time_s) const { return (time_s - *left_edge_s) / *seconds_per_position; }
};

ScreenTime screen_time(const Instrument &scope) {
    ScreenTime screen;
    // Time per division times 10 divisions, shared among 2000 positions: 200 us per division gives
    // 1 us per position.
    if (const auto per_division = real_if_answered(scope, "DISP:TRAC:X:PDIV?\r"))
        screen.seconds_per_position = *per_division * kScreenDivisions / kCursorHighest;
    // The left edge is asked for only when the scale is known, as it cannot place anything without
    // one.
    if (screen.seconds_per_position) screen.left_edge_s = real_if_answered(scope, "SWE:OFFS:TIME?\r");
    return screen;
}

// A cursor's place as given: a time, or a screen position.
struct CursorPlace {
    // At most one of the two is set. Both empty means the option was not given.
    std::optional<double> time_s, position;
};

CursorPlace cursor_place(const std::optional<std::string> &text, const char *option) {
    if (!text) return {};
    // Tried before the plain "s" below, because "500pos" ends in an s as well.
    if (const auto position = parse_quantity(option, *text, "pos")) {
        // A position can be judged without the instrument, so it fails as a usage error. A time
        // needs the timebase, and set_cursors checks it later.
        if (*position < kCursorLowest || *position > kCursorHighest)
            throw UsageError(std::string(option) + ": " + *text + " is outside the screen positions 0pos to 2000pos");
        return {std::nullopt, position};
    }
    if (const auto time = parse_quantity(option, *text, "s")) return {time, std::nullopt};
    throw UsageError(std::string(option) + ": '" + *text + "' needs its unit: a time (250us) or a screen position (500pos)");
}

// The channel whose trace the cursors are on, when the instrument tells it.
std::optional<int> cursor_channel(const Instrument &scope) {
    const auto answer = ask_if_answered(scope, "DISP:CURS:REF?\r");
    // Only these two answers name a channel. The character at index 3 is its digit, so "INT2"
    // gives '2' - '0' = 2.
    if (answer && (*answer == "INT1" || *answer == "INT2")) return (*answer)[3] - '0';
    return std::nullopt;
}

// "250.0 us (position 100)", or the position alone when the time is not known.
std::string cursor_text(double position, const ScreenTime &screen) {
    char place[48];
    std::snprintf(place, sizeof place, "position %.6g", position);
    // Needs both the scale and the left edge. With either missing, the position is still shown, as
    // it is what the instrument reported.
    if (!screen.known()) return std::string(place) + ", time unknown";
    return format::engineering(screen.time_of(position), "s") + " (" + place + ")";
}

int set_cursors(const Instrument &scope, int channel, int mode, bool automatic, const CursorPlace (&places)[3]) {
    const auto reference = static_cast<ViInt16>(channel - 1);
    double positions[3] = {kCursorLowest, kCursorLowest, kCursorLowest};
    // Decides whether the timebase is queried at all.
    const bool times_given = places[0].time_s || places[1].time_s || places[2].time_s;
    const bool all_given = (places[0].time_s || places[0].position) && (places[1].time_s || places[1].position) &&
                           (places[2].time_s || places[2].position);
    // A cursor not given keeps its place: the positions it has now are put back.
    if (!all_given && mode != 0) {
        ViReal64 t1 = 0, t2 = 0, dt = 0, tphase = 0, v1 = 0, v2 = 0, dv = 0, vphase = 0;
        scope.check(vqd4k18_readCursors(scope.session(), reference, &t1, &t2, &dt, &tphase, &v1, &v2, &dv, &vphase),
                    "reading where the cursors are");
        // Despite their names, these come back as screen positions, not times, which is why they
        // are stored without conversion.
        positions[0] = t1;
        positions[1] = t2;
        positions[2] = tphase;
    }
    // Asked only when a time has to be converted, so positions alone still work on an instrument
    // that does not tell its timebase.
    const ScreenTime screen = times_given ? screen_time(scope) : ScreenTime{};
    static const char *const kOptions[] = {"--t1", "--t2", "--tphase"};
    // A place given on the command line replaces the one read back. A position is taken as it is,
    // a time goes through the screen's scale.
    for (int i = 0; i < 3; ++i) {
        if (places[i].position) positions[i] = *places[i].position;
        if (!places[i].time_s) continue;
        if (!screen.known())
            throw std::runtime_error(std::string(kOptions[i]) + ": the instrument does not tell its timebase and trigger "
                                     "position, so a time cannot be placed: give a screen position (500pos)");
        const double position = screen.position_of(*places[i].time_s);
        // This depends on the instrument's present timebase, so it is a run-time failure, not a
        // usage error. With the left edge at -1 ms and 1 us per position, 3 ms would be position
        // 4000 and is refused; the screen ends at 1 ms. The test runs before setCursors, so no
        // cursor has moved by then.
        if (position < kCursorLowest || position > kCursorHighest)
            throw std::runtime_error(std::string(kOptions[i]) + ": " + format::engineering(*places[i].time_s, "s") +
                                     " is off the screen (" + format::engineering(screen.time_of(kCursorLowest), "s") +
                                     " to " + format::engineering(screen.time_of(kCursorHighest), "s") + ")");
        positions[i] = position;
    }
    scope.check(vqd4k18_setCursors(scope.session(), static_cast<ViInt16>(mode), reference, automatic ? VI_TRUE : VI_FALSE,
                                   positions[0], positions[1], positions[2]),
                "setting the cursors");
    std::printf("cursors %s on channel %d\n", mode == 0 ? "off" : mode == 1 ? "set" : "set (phase)", channel);
    return 0;
}

int run_cursors(Args &args, const Globals &globals) {
    const auto channel_text = args.value("--channel");
    const auto mode_text = args.value("--mode");
    const auto auto_text = args.value("--auto");
    const auto t1_text = args.value("--t1");
    const auto t2_text = args.value("--t2");
    const auto tphase_text = args.value("--tphase");
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing set or read");
    // Index 0 is set and 1 is read. Options of the wrong action are refused further down, once
    // this is known.
    const bool set = parse_choice("action", words[0], {"set", "read"}) == 0;
    if (words.size() > 1) throw UsageError("unexpected argument '" + words[1] + "'");

    if (set) {
        const int channel = channel_from(channel_text);
        // The index is the driver's cursor mode: 0 off, 1 two, 2 phase. Without --mode it is 1, so
        // a plain "cursors set" turns two cursors on.
        const int mode = mode_text ? parse_choice("--mode", *mode_text, {"off", "two", "phase"}) : 1;
        // "off" stands first so that "on" has index 1. A missing --auto counts as off and is sent
        // as such.
        const bool automatic = auto_text && parse_choice("--auto", *auto_text, {"off", "on"}) == 1;
        // The order t1, t2, tphase is the one set_cursors expects for its option names and for the
        // driver's arguments.
        const CursorPlace places[3] = {cursor_place(t1_text, "--t1"), cursor_place(t2_text, "--t2"),
                                       cursor_place(tphase_text, "--tphase")};
        Instrument scope(choose_target(globals.resource));
        return set_cursors(scope, channel, mode, automatic, places);
    }
    if (mode_text || auto_text || t1_text || t2_text || tphase_text)
        throw UsageError("--mode, --auto and the positions belong to set");
    Instrument scope(choose_target(globals.resource));
    const bool two = is_on(ask(scope, "DISP:CURS:STAT?\r"));
    const bool phase = is_on(ask(scope, "DISP:CURS:PHAS:STAT?\r"));
    // Returns before readCursors is called, because that call selects a reference channel and
    // there is nothing to read.
    if (!two && !phase) {
        std::printf("cursors: off\n");
        return 0;
    }
    // Reading selects a reference channel: the one the cursors are on, unless asked otherwise.
    std::optional<int> channel = channel_text ? std::optional<int>(channel_from(channel_text)) : cursor_channel(scope);
    // Noted before the fallback to channel 1, so the heading can say that the channel was assumed.
    const bool channel_known = channel.has_value();
    if (!channel) channel = 1;
    // Marks a phase value the driver did not fill in. Zero would not do, since 0 is a valid screen
    // position.
    const double kUnread = std::numeric_limits<double>::quiet_NaN();
    ViReal64 r_t1 = 0, r_t2 = 0, dt = 0, r_tphase = kUnread, v1 = 0, v2 = 0, dv = 0, vphase = kUnread;
    scope.check(vqd4k18_readCursors(scope.session(), static_cast<ViInt16>(*channel - 1), &r_t1, &r_t2, &dt, &r_tphase, &v1,
                                    &v2, &dv, &vphase),
                "reading the cursors");
    const ScreenTime screen = screen_time(scope);
    std::printf("cursors: %s on channel %d%s\n", phase ? "phase" : "two", *channel,
                channel_known ? "" : " (the instrument does not say which: channel 1 read)");
    std::printf("t1:     %s\nt2:     %s\n", cursor_text(r_t1, screen).c_str(), cursor_text(r_t2, screen).c_str());
    char positions[48];
    std::snprintf(positions, sizeof positions, "%.6g positions", dt);
    // A difference needs only the scale, as the left edge cancels out: 500 positions at 1 us each
    // are 500 us. So dt can be shown as a time even where t1 and t2 read "time unknown".
    std::printf("dt:     %s\n", screen.seconds_per_position
                                    ? (format::engineering(dt * *screen.seconds_per_position, "s") + " (" + positions + ")").c_str()
                                    : (std::string(positions) + ", time unknown").c_str());
    std::printf("v1:     %s\nv2:     %s\ndv:     %s\n", format::engineering(v1, "V").c_str(),
                format::engineering(v2, "V").c_str(), format::engineering(dv, "V").c_str());
    // Only phase cursors report the third position.
    if (!std::isnan(r_tphase))
        std::printf("tphase: %s\nvphase: %s\n", cursor_text(r_tphase, screen).c_str(), format::engineering(vphase, "V").c_str());
    return 0;
}

}  // namespace

const Subcommand kMeasure{"measure", "read automatic measurements, once or with statistics", kMeasureUsage, run_measure};
const Subcommand kCursors{"cursors", "place or read the screen cursors", kCursorsUsage, run_cursors};

}  // namespace vqd4k18::cli
