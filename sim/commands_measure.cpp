// Cursors and automatic measurements, taken from the simulated input signals as the screen
// shows them.
//
// The screen holds 10 divisions of the timebase ("DISP:TRAC:X:PDIV", 500E-6 s/div when it is
// unset) and starts at the trigger position, as the trace does. A cursor position p of 0..2000
// is the time p / 2000 of the screen's width after the screen's start. Measurements sample the
// acquisition the trace is made of (coupled, clipped at the range's limits) and find levels and
// crossings in the samples, so an edge steeper than a sample interval measures as a fraction of
// it. A reading of a clipped signal sets the voltage bit of the questionable status.
//
// A measurement on a trace that is switched off ("DISP:TRAC:STAT<n>" 0) is a settings conflict
// (-221); one the signal does not allow (a period of a flat line) is data corrupt or stale
// (-230). Either answers the SCPI not-a-number, 9.91E+37, so that a reader still gets a number.
#include "sim/commands.h"
#include "sim/instrument.h"
#include "sim/trace.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::sim {

namespace {

constexpr int kCursors = 3;  // 1 and 2, and 3 the phase cursor
constexpr double kLastCursorPosition = 2000.0;
constexpr double kLowReference = 0.1;  // rise and fall times run between 10 % and 90 %
constexpr double kHighReference = 0.9;
constexpr char kNotANumber[] = "9.91E+37";

constexpr const char *kReferenceTraces[] = {"INT1", "INT2"};

// A setting as its query answers it; empty when it has none.
std::string setting(const State &state, const std::string &key) {
    const auto it = state.settings.find(key);
    return it == state.settings.end() ? std::string() : it->second;
}

// One input as the screen samples it. A polarity of -1 turns the signal upside down, so that
// what is found on rising edges is found on falling ones too.
struct Screen {
    const std::vector<double> &volts;
    double width_s;
    double polarity = 1.0;

    // After the screen's start.
    double time(int sample) const { return width_s * sample / kScreenSamples; }
    double value(int sample) const { return polarity * volts[static_cast<std::size_t>(sample)]; }
    Screen inverted() const { return {volts, width_s, -polarity}; }
};

// Calls f(time, rising) for every crossing of the level, in order, interpolated between samples.
template <typename F>
void for_each_crossing(const Screen &screen, double level, F &&f) {
    double previous = screen.value(0);
    for (int i = 1; i < kScreenSamples; ++i) {
        const double current = screen.value(i);
        const bool rising = previous < level && level <= current;
        const bool falling = previous >= level && level > current;
        if (rising || falling) {
            const double fraction = (level - previous) / (current - previous);
            f(screen.time(i - 1) + fraction * (screen.time(i) - screen.time(i - 1)), rising);
        }
        previous = current;
    }
}

struct Extremes {
    double min;
    double max;
};

// The screen holds no NaN: on a tie (0 V and -0 V) the later value wins, as the processor's own
// minimum and maximum instructions give it.
Extremes extremes(const Screen &screen) {
    Extremes e{screen.value(0), screen.value(0)};
    for (int i = 1; i < kScreenSamples; ++i) {
        const double v = screen.value(i);
        e.min = e.min < v ? e.min : v;
        e.max = e.max > v ? e.max : v;
    }
    return e;
}

// The ideal signals rest at their extremes (square) or dwell longest there (sine), where an
// instrument's histogram puts the top and base levels.
double base_level(const Screen &screen) { return extremes(screen).min; }
double top_level(const Screen &screen) { return extremes(screen).max; }
double middle_level(const Screen &screen) {
    const Extremes e = extremes(screen);
    return (e.min + e.max) / 2.0;
}

// What the rising crossings of the middle level tell.
struct Edges {
    int rises = 0;
    double first_rise = 0;
    double last_rise = 0;
    std::optional<double> positive_width;  // the first rise to the fall after it
    int positive_pulses = 0;  // rises followed by a fall on screen
};

Edges edges(const Screen &screen) {
    Edges e;
    bool pulse_open = false;
    for_each_crossing(screen, middle_level(screen), [&](double t, bool rising) {
        if (rising) {
            if (e.rises++ == 0) e.first_rise = t;
            e.last_rise = t;
            pulse_open = true;
        } else if (pulse_open) {
            if (!e.positive_width) e.positive_width = t - e.last_rise;
            ++e.positive_pulses;
            pulse_open = false;
        }
    });
    return e;
}

// Over whole periods where the screen shows any, otherwise over the whole screen.
struct Moments {
    double mean;
    double rms_about_mean;
};

Moments moments(const Screen &screen) {
    const Edges e = edges(screen);
    const bool whole_periods = e.rises >= 2;
    double sum = 0, sum_of_squares = 0;
    int count = 0;
    for (int i = 0; i < kScreenSamples; ++i) {
        const double t = screen.time(i);
        if (whole_periods && (t < e.first_rise || t >= e.last_rise)) continue;
        const double v = screen.value(i);
        sum += v;
        sum_of_squares += v * v;
        ++count;
    }
    const double mean = sum / count;
    return {mean, std::sqrt(std::fmax(sum_of_squares / count - mean * mean, 0.0))};
}

using Reading = std::optional<double>;

Reading minimum(const Screen &s) { return extremes(s).min; }
Reading maximum(const Screen &s) { return extremes(s).max; }
Reading peak_to_peak(const Screen &s) {
    const Extremes e = extremes(s);
    return e.max - e.min;
}
Reading low(const Screen &s) { return base_level(s); }
Reading high(const Screen &s) { return top_level(s); }
Reading amplitude(const Screen &s) { return top_level(s) - base_level(s); }
Reading ac_rms(const Screen &s) { return moments(s).rms_about_mean; }
Reading mean(const Screen &s) { return moments(s).mean; }

// Percent of the amplitude by which the signal goes past its top level (past its base level
// for the inverted screen).
Reading overshoot(const Screen &s) {
    const double span = amplitude(s).value();
    if (span <= 0) return std::nullopt;
    return (extremes(s).max - top_level(s)) / span * 100.0;
}
Reading rise_overshoot(const Screen &s) { return overshoot(s); }
Reading fall_overshoot(const Screen &s) { return overshoot(s.inverted()); }

// The first complete rise from the low to the high reference level; one that falls back below
// the low level starts again.
Reading transition_time(const Screen &s) {
    const double base = base_level(s);
    const double span = top_level(s) - base;
    if (span <= 0) return std::nullopt;
    const double from = base + kLowReference * span;
    const double to = base + kHighReference * span;
    bool started = false;
    double start = 0;
    Reading result;
    double previous = s.value(0);
    for (int i = 1; i < kScreenSamples && !result; ++i) {
        const double current = s.value(i);
        const auto crossing = [&](double level) {
            return s.time(i - 1) + (level - previous) / (current - previous) * (s.time(i) - s.time(i - 1));
        };
        if (previous >= from && from > current) started = false;
        if (previous < from && from <= current) {
            started = true;
            start = crossing(from);
        }
        if (started && previous < to && to <= current) result = crossing(to) - start;
        previous = current;
    }
    return result;
}
Reading rise_time(const Screen &s) { return transition_time(s); }
Reading fall_time(const Screen &s) { return transition_time(s.inverted()); }

Reading positive_width(const Screen &s) { return edges(s).positive_width; }
Reading negative_width(const Screen &s) { return edges(s.inverted()).positive_width; }

Reading period(const Screen &s) {
    const Edges e = edges(s);
    if (e.rises < 2) return std::nullopt;
    return (e.last_rise - e.first_rise) / (e.rises - 1);
}
Reading frequency(const Screen &s) {
    const Reading p = period(s);
    return p ? Reading(1.0 / *p) : std::nullopt;
}
Reading duty_cycle(const Screen &s) {
    const Reading p = period(s);
    const Reading width = positive_width(s);
    return p && width ? Reading(*width / *p * 100.0) : std::nullopt;
}
Reading pulse_count(const Screen &s) { return edges(s).positive_pulses; }

// Degrees by which the first trace leads the second: from the first trace's first rise to the
// nearest rise of the second, in periods of the first, within -180..180.
Reading phase(const Screen &first, const Screen &second) {
    const Edges a = edges(first);
    const Reading p = period(first);
    if (!p || edges(second).rises == 0) return std::nullopt;
    std::optional<double> nearest;
    for_each_crossing(second, middle_level(second), [&](double t, bool rising) {
        if (rising && (!nearest || std::fabs(t - a.first_rise) < std::fabs(*nearest - a.first_rise))) nearest = t;
    });
    double degrees = std::remainder((*nearest - a.first_rise) / *p * 360.0, 360.0);
    if (degrees == -180.0) degrees = 180.0;
    return degrees;
}

std::string nr3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6E", value);
    return text;
}

// Answers the reading, or reports why there is none and answers not-a-number.
void answer_reading(Context &c, bool shown, const Reading &reading) {
    if (!shown) c.fail(Error::settings_conflict);
    else if (!reading) c.fail(Error::data_corrupt_or_stale);
    c.answer(shown && reading ? nr3(*reading) : kNotANumber);
}

// The input a trace keyword names, 1 or 2; 0 after reporting a keyword that names none.
int trace_input(Context &c, std::size_t argument) {
    const Argument &a = c.argument(argument);
    for (int input = 1; input <= kInputCount; ++input) {
        if (a.kind == Argument::Kind::plain && Mnemonic(kReferenceTraces[input - 1]).matches(a.text)) return input;
    }
    c.fail(a.kind == Argument::Kind::plain ? Error::illegal_parameter_value : Error::data_type_error);
    return 0;
}

Screen screen_of(AcquiredInput &input) { return {input.screen(), input.acquisition().width_s}; }

// The input's acquisition, noted in the questionable status.
AcquiredInput &read_input(Context &c, int input) {
    AcquiredInput &acquisition = acquired(c.state, input);
    c.state.note_reading(acquisition.screen_clipped());
    return acquisition;
}

template <Reading (*Measure)(const Screen &)>
void measure(Context &c) {
    if (!c.expect_arguments(1)) return;
    const int input = trace_input(c, 0);
    if (input == 0) return;
    AcquiredInput &acquisition = read_input(c, input);
    answer_reading(c, channel_displayed(c.state, input), Measure(screen_of(acquisition)));
}

void measure_phase(Context &c) {
    if (!c.expect_arguments(2)) return;
    const int first = trace_input(c, 0);
    const int second = first ? trace_input(c, 1) : 0;
    if (second == 0) return;
    AcquiredInput &a = acquired(c.state, first);
    AcquiredInput &b = acquired(c.state, second);
    c.state.note_reading(a.screen_clipped() || b.screen_clipped());
    answer_reading(c, channel_displayed(c.state, first) && channel_displayed(c.state, second),
                   phase(screen_of(a), screen_of(b)));
}

// The level of the reference trace where a cursor stands. The cursor's number may follow CURS
// or VOLT ("DISP:CURS1:VOLT:POS?", "DISP:CURS:VOLT2:POS?"); a header that gives two different
// numbers names no cursor.
void cursor_level(Context &c) {
    if (!c.suffixes_within(kCursors) || !c.expect_arguments(0)) return;
    const int after_cursor = c.suffix(0), after_voltage = c.suffix(1);
    if (after_cursor != 1 && after_voltage != 1 && after_cursor != after_voltage) {
        c.fail(Error::header_suffix_out_of_range);
        return;
    }
    const int cursor = after_cursor != 1 ? after_cursor : after_voltage;
    const int input = setting(c.state, "DISP:CURS:REF") == kReferenceTraces[1] ? 2 : 1;
    const std::string position_key = "DISP:CURS:TIME" + std::to_string(cursor) + ":POS";
    const double position = parse_real(setting(c.state, position_key)).value_or(0.0);
    const Acquisition &acquisition = read_input(c, input).acquisition();
    const double time_s = acquisition.start_s + position / kLastCursorPosition * acquisition.width_s;
    answer_reading(c, channel_displayed(c.state, input), acquisition.volts(time_s));
}

constexpr Row kRows[] = {
    keyword_property("DISPlay:CURSor:REFerence", kReferenceTraces, "INT1"),
    // Two cursors, or phase cursors; the instrument shows at most one kind.
    boolean_property("DISPlay:CURSor:STATe", "0"),
    boolean_property("DISPlay:CURSor:PHASe:STATe", "0"),
    real_property("DISPlay:CURSor:TIME#:POSition", "0", 0, kLastCursorPosition, kCursors),
    boolean_property("DISPlay:CURSor:AUTO:STATe", "0"),
    query_row("DISPlay:CURSor#:VOLTage#:POSition", cursor_level),

    query_row("MEASure:MINimum", measure<minimum>),
    query_row("MEASure:MAXimum", measure<maximum>),
    query_row("MEASure:PTPeak", measure<peak_to_peak>),
    query_row("MEASure:LOW", measure<low>),
    query_row("MEASure:HIGH", measure<high>),
    query_row("MEASure:AMPLitude", measure<amplitude>),
    query_row("MEASure:AC", measure<ac_rms>),
    query_row("MEASure:VOLTage", measure<mean>),
    query_row("MEASure:RISE:OVERshoot", measure<rise_overshoot>),
    query_row("MEASure:FALL:OVERshoot", measure<fall_overshoot>),
    query_row("MEASure:RTIMe", measure<rise_time>),
    query_row("MEASure:FTIMe", measure<fall_time>),
    query_row("MEASure:PWIDth", measure<positive_width>),
    query_row("MEASure:NWIDth", measure<negative_width>),
    query_row("MEASure:PERiod", measure<period>),
    query_row("MEASure:FREQuency", measure<frequency>),
    query_row("MEASure:PDUTycycle", measure<duty_cycle>),
    query_row("MEASure:PULse:COUNt", measure<pulse_count>),
    query_row("MEASure:PHASe", measure_phase),
};

}  // namespace

Table measure_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
