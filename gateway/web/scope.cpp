// Settings, traces, readings and files of the scope, through the driver's operations.
#include "web/scope.h"

#include "cli/names.h"
#include "cli/trace_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <strings.h>

namespace vqd4k18::web {

namespace {

using nlohmann::json;

// The settings hold an index into these tables, and the driver is given the same number, so the
// order is part of the meaning. read_settings also relies on it: 0 for ac, 1 for dc, 2 for gnd.
constexpr const char *kChannelCouplings[] = {"ac", "dc", "gnd"};
constexpr const char *kTriggerCouplings[] = {"ac", "dc", "highpass", "lowpass"};
constexpr const char *kTriggerModes[] = {"normal", "auto", "single"};
// The index doubles as the driver's flag: 1, rising, is sent as VI_TRUE.
constexpr const char *kSlopes[] = {"falling", "rising"};
constexpr const char *kCursorModes[] = {"off", "two", "phase"};
// Offered by choices() and used to judge the instrument's answer. A change is held only to 1 to
// 1000 before it goes to the driver's checks.
constexpr int kProbeFactors[] = {1, 10, 100, 1000};
constexpr int kScreenDivisions = 10, kVerticalDivisions = 8;
// The bound on the error queue read for one request: an instrument that never says "no error"
// cannot keep a request busy.
constexpr int kMostErrorEntries = 32;

// What each parameter position of an operation is called in the settings' JSON form; position 1
// is the session. The driver's status names the position of the first value it refused.
struct Operation {
    std::string what;
    std::vector<std::string> fields;
};

std::string channel_field(int index, const char *name) {
    return "channels[" + std::to_string(index) + "]." + name;
}

// index counts from 0, and the channel in the text from 1. Two blanks lead the list because
// position 0 does not exist and position 1 is the session.
Operation vertical_operation(int index) {
    return {"channel " + std::to_string(index + 1),
            {"", "", channel_field(index, "input"), channel_field(index, "on"), channel_field(index, "coupling"),
             channel_field(index, "probe"), channel_field(index, "range"), channel_field(index, "offset")}};
}
const Operation kHorizontal{"the timebase", {"", "", "timebase", "pretrigger"}};
const Operation kTrigger{"the edge trigger",
                         {"", "", "trigger.source", "trigger.slope", "trigger.coupling", "trigger.noise_reject",
                          "trigger.mode", "trigger.level", "trigger.hold"}};
const Operation kCursors{"the cursors",
                         {"", "", "cursors.mode", "cursors.channel", "cursors.automatic", "cursors.t1", "cursors.t2",
                          "cursors.tphase"}};

// The field a parameter status names, empty for any other status.
std::string field_of(const Operation &operation, ViStatus status) {
    // This status lies outside the numbered run of parameter errors, so it is matched by name; in
    // the vertical operation position 6 is the range.
    if (status == VQD4K18_ERROR_PARAM6_INCONSISTENT && operation.fields.size() > 6) return operation.fields[6];
    // The parameter errors are consecutive codes, so the distance from the first gives the
    // position: VI_ERROR_PARAMETER3 gives 3, which is "pretrigger" in kHorizontal. A position past
    // the named fields, such as the channel's band at 8, yields an empty name.
    const long position = static_cast<long>(status) - static_cast<long>(VI_ERROR_PARAMETER1) + 1;
    if (position >= 2 && position < static_cast<long>(operation.fields.size())) return operation.fields[position];
    return {};
}

// The field appears in the message only when one is known, as in "the timebase (pretrigger): "
// followed by the driver's text.
Refusal refusal_of(const Operation &operation, ViStatus status) {
    Refusal r;
    r.status = status;
    r.field = field_of(operation, status);
    r.message = operation.what + (r.field.empty() ? "" : " (" + r.field + ")") + ": " + status_text(status);
    return r;
}

Refusal bad_value(const std::string &field, const std::string &why) {
    Refusal r;  // refused before the driver's checks: no status of its own
    r.field = field;
    r.message = field + ": " + why;
    return r;
}

// The driver's checks of an operation, run on no session: every check comes before the first
// command, so values that pass them reach the first write, which fails on the absent session
// and sends nothing.
std::optional<ViStatus> refused_by_checks(ViStatus status_on_no_session) {
    // The invalid-session error is the sign of success here: the values got past every check. Any
    // other status is handed back as the refusal.
    if (status_on_no_session == VI_ERROR_INV_OBJECT) return std::nullopt;
    return status_on_no_session;
}

// index counts from 0 and the driver's channels from 1. band goes along from the settings as they
// are; no key of the change form sets it.
ViStatus vertical(ViSession vi, const ChannelSettings &c, int index) {
    return vqd4k18_verticalSetup(vi, static_cast<ViInt16>(index + 1), c.on ? VI_TRUE : VI_FALSE,
                                 static_cast<ViInt16>(c.coupling), static_cast<ViInt16>(c.probe),
                                 static_cast<ViInt16>(c.range), c.offset_v, c.band);
}
ViStatus horizontal(ViSession vi, const Settings &s) {
    return vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(s.timebase), s.pretrigger);
}
ViStatus edge_trigger(ViSession vi, const TriggerSettings &t) {
    return vqd4k18_setGeneralTrigger(vi, static_cast<ViInt16>(t.source), t.slope ? VI_TRUE : VI_FALSE,
                                     static_cast<ViInt16>(t.coupling), t.noise_reject ? VI_TRUE : VI_FALSE,
                                     static_cast<ViInt16>(t.mode), t.level_v, t.hold_s);
}
ViStatus cursors(ViSession vi, const CursorSettings &c) {
    return vqd4k18_setCursors(vi, static_cast<ViInt16>(c.mode), static_cast<ViInt16>(c.reference),
                              c.automatic ? VI_TRUE : VI_FALSE, c.t1, c.t2, c.tphase);
}

// Values of a change, each read from the JSON with its type checked.
class ChangeReader {
public:
    // The first refusal stays: once it is set each reader returns at once, so calls can follow one
    // another without a check and the caller reports the earliest fault.
    std::optional<Refusal> refusal;

    // An absent key leaves target alone, so a setting that is not mentioned keeps its present
    // value. The same holds for the other readers.
    void number(const json &object, const char *key, const std::string &field, double &target) {
        if (refusal || !object.contains(key)) return;
        const json &value = object[key];
        if (!value.is_number()) return refuse(field, "a number is needed");
        target = value.get<double>();
    }
    void boolean(const json &object, const char *key, const std::string &field, bool &target) {
        if (refusal || !object.contains(key)) return;
        const json &value = object[key];
        if (!value.is_boolean()) return refuse(field, "true or false is needed");
        target = value.get<bool>();
    }
    template <std::size_t N>
    void keyword(const json &object, const char *key, const std::string &field, const char *const (&names)[N],
                 int &target) {
        if (refusal || !object.contains(key)) return;
        const json &value = object[key];
        // A value that is no string falls through to the same refusal as an unknown name, which
        // lists the choices. A match stores the position: "rising" gives 1.
        if (value.is_string())
            for (std::size_t i = 0; i < N; ++i)
                if (value.get<std::string>() == names[i]) {
                    target = static_cast<int>(i);
                    return;
                }
        std::string choices;
        for (const char *name : names) choices += std::string(choices.empty() ? "" : ", ") + name;
        refuse(field, "one of " + choices + " is needed");
    }
    // A name of one of the program's tables: "4V", "500us".
    void named(const json &object, const char *key, const std::string &field,
               std::optional<int> (*index_of)(const std::string &), std::string (*names)(), int &target) {
        if (refusal || !object.contains(key)) return;
        const json &value = object[key];
        // The lookup function and the list of names come in as pointers, so one reader serves both
        // the ranges and the timebases.
        const auto index = value.is_string() ? index_of(value.get<std::string>()) : std::nullopt;
        if (!index) return refuse(field, "one of " + names() + " is needed");
        target = *index;
    }
    void integer_in(const json &object, const char *key, const std::string &field, int low, int high, int &target) {
        if (refusal || !object.contains(key)) return;
        const json &value = object[key];
        // The limits are tested as long long, before the value is narrowed to int. 2.0 is refused
        // as well, because the JSON library holds it as a floating-point number.
        if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
            return refuse(field, "a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                                     " is needed");
        target = value.get<int>();
    }
    // Keys the form does not know are refused, so that a misspelt setting is not silently dropped.
    void only(const json &object, const std::string &where, std::initializer_list<const char *> keys) {
        if (refusal) return;
        // An element that is not an object is refused here, before the other readers look for keys
        // in it.
        if (!object.is_object()) return refuse(where.empty() ? "settings" : where, "an object is needed");
        for (const auto &item : object.items()) {
            bool known = false;
            for (const char *key : keys) known = known || item.key() == key;
            if (!known) return refuse(where.empty() ? item.key() : where + "." + item.key(), "no such setting");
        }
    }

private:
    void refuse(const std::string &field, const std::string &why) { refusal = bad_value(field, why); }
};

std::string iso_now() { return cli::utc_now(); }

// A bounded query through the driver's raw write and read: the answer less its line end.
ViStatus ask(ViSession vi, const char *query, std::string &answer) {
    ViStatus status = vqd4k18_writeInstrData(vi, const_cast<ViString>(query));
    if (status < VI_SUCCESS) return status;
    ViChar buffer[512];
    ViInt32 got = 0;
    status = vqd4k18_readInstrData(vi, sizeof buffer, buffer, &got);
    if (status < VI_SUCCESS) return status;
    // The count is forced into 0 to 512 before use, and the text is taken by length, so the buffer
    // needs no terminating zero.
    answer.assign(buffer, static_cast<std::size_t>(std::max<ViInt32>(0, std::min<ViInt32>(got, sizeof buffer))));
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
    return status;
}

std::optional<double> real_of(const std::string &text) {
    if (text.empty()) return std::nullopt;
    std::istringstream in(text);
    // The instrument writes a decimal point whatever the program's locale is, so the classic one
    // is set. Text after the number is ignored: "5.0E-1 V" gives 0.5.
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool starts_with_ignoring_case(const std::string &text, const char *head) {
    return strncasecmp(text.c_str(), head, std::strlen(head)) == 0;
}

// The setting queries, one program message, and the fields of their answer in order.
constexpr char kSettingQueries[] =
    "DISP:TRAC:STAT1?;:DISP:TRAC:STAT2?;:VOLT1:RANG:PTP?;:VOLT2:RANG:PTP?;:INP1:COUP?;:INP2:COUP?;"
    ":DISP:TRAC:Y:PDIV1?;:DISP:TRAC:Y:PDIV2?;:VOLT1:RANG:OFFS?;:VOLT2:RANG:OFFS?;:DISP:TRAC:X:PDIV?;"
    ":SWE:OFFS:TIME?;:TRIG:SOUR?;:TRIG:SEQ1:SLOP?;:TRIG:LEV?;:TRIG:RUN:STAT?\r";
// Five pairs, one query for each channel, and six single queries: 10 + 6. read_settings picks the
// answers by position, so this number, the query text and the indexes there must change together.
constexpr std::size_t kSettingAnswers = 16;

// Empty fields in the middle are kept, but nothing follows a final separator: "1;;2" gives three
// parts and "1;2;" two.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

std::optional<int> timebase_of_seconds(double seconds) {
    for (int i = 0; i < cli::timebase_count(); ++i) {
        const double value = cli::timebase(i).number * cli::timebase(i).unit_s;
        // The match allows one part in 1e9, since number times unit_s and the parsed answer may
        // differ in the last bits of a double.
        if (std::fabs(value - seconds) <= 1e-9 * value) return i;
    }
    return std::nullopt;
}

// An exact comparison is enough, as these whole numbers have exact doubles. An answer of 50 is not
// in the list and makes read_settings fail.
bool is_probe_factor(double factor) {
    for (int f : kProbeFactors)
        if (factor == f) return true;
    return false;
}

cli::CaptureInfo capture_info(const Acquisition &a, const Identity &identity) {
    cli::CaptureInfo info;
    info.instrument = identity.instrument;
    info.driver = identity.driver;
    info.captured = a.captured;
    for (const Trace &t : a.traces) {
        // input counts from 1 and the channels from 0. Only channels that have a trace get an
        // entry, in the order of the traces, which is also the order of the columns in frame_of.
        const ChannelSettings &c = a.settings.channels[static_cast<std::size_t>(t.input - 1)];
        info.channels.push_back({t.input, cli::range(c.range).name, kChannelCouplings[c.coupling], c.probe,
                                 a.settings.volts_per_division(t.input - 1)});
    }
    info.timebase = cli::timebase(a.settings.timebase).name;
    info.timebase_s = a.settings.timebase_s();
    info.trigger_s = a.settings.trigger_position_s();
    if (!a.traces.empty()) {
        // The channels of one acquisition have the same length; the shortest bounds the rows.
        std::size_t samples = a.traces.front().volts.size();
        for (const Trace &t : a.traces) samples = std::min(samples, t.volts.size());
        info.samples = static_cast<int>(samples);
        info.interval_s = a.traces.front().interval_s;
    }
    return info;
}

cli::Frame frame_of(const Acquisition &a, int samples) {
    cli::Frame frame;
    for (const Trace &t : a.traces) {
        frame.push_back(t.volts);
        // samples is the length of the shortest trace, as capture_info found it, so this cuts and
        // does not pad.
        frame.back().resize(static_cast<std::size_t>(samples));
    }
    return frame;
}

// What the writers write to a stream, as a string.
template <class Write>
std::string written(Write &&write) {
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&data, &size);
    if (!out) throw std::bad_alloc();
    write(out);
    // The stream sets data and size for good only when it is flushed or closed, so the string is
    // made after this call. The buffer comes from malloc and is the caller's to free.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

}  // namespace

// A timebase with number 500 and unit_s 1e-6 gives 5e-4 seconds per division.
double Settings::timebase_s() const { return cli::timebase(timebase).number * cli::timebase(timebase).unit_s; }
// pretrigger is counted in the unit of the timebase, not in seconds or divisions: 2 with a unit_s
// of 1e-3 is 0.002 s. The same pretrigger means another time once the unit changes.
double Settings::trigger_position_s() const { return pretrigger * cli::timebase(timebase).unit_s; }
// A range spans the full height of the screen, so 4 V over 8 divisions is 0.5 V per division.
double Settings::volts_per_division(int channel_index) const {
    return cli::range(channels[static_cast<std::size_t>(channel_index)].range).volts / kVerticalDivisions;
}

// Uses the names and the 1-based channel numbers that plan_change reads, with derived values
// added. The whole object cannot come back as a change: plan_change refuses timebase_s,
// pretrigger_unit, pretrigger_range and trigger_position_s.
json to_json(const Settings &s) {
    json channels = json::array();
    for (int i = 0; i < 2; ++i) {
        const ChannelSettings &c = s.channels[static_cast<std::size_t>(i)];
        channels.push_back({{"input", i + 1},
                            {"on", c.on},
                            {"range", cli::range(c.range).name},
                            {"coupling", kChannelCouplings[c.coupling]},
                            {"probe", c.probe},
                            {"offset", c.offset_v},
                            {"volts_per_division", s.volts_per_division(i)}});
    }
    const cli::Timebase &tb = cli::timebase(s.timebase);
    return {{"channels", channels},
            {"timebase", tb.name},
            {"timebase_s", s.timebase_s()},
            {"pretrigger", s.pretrigger},
            {"pretrigger_unit", tb.unit},
            {"pretrigger_range", {cli::pretrigger_low(s.timebase), cli::pretrigger_high(s.timebase)}},
            {"trigger_position_s", s.trigger_position_s()},
            {"trigger",
             {{"source", s.trigger.source + 1},
              {"slope", kSlopes[s.trigger.slope]},
              {"coupling", kTriggerCouplings[s.trigger.coupling]},
              {"noise_reject", s.trigger.noise_reject},
              {"mode", kTriggerModes[s.trigger.mode]},
              {"level", s.trigger.level_v},
              {"hold", s.trigger.hold_s}}},
            {"cursors",
             {{"mode", kCursorModes[s.cursors.mode]},
              {"channel", s.cursors.reference + 1},
              {"automatic", s.cursors.automatic},
              {"t1", s.cursors.t1},
              {"t2", s.cursors.t2},
              {"tphase", s.cursors.tphase}}},
            {"running", s.running}};
}

// The names come from the same tables that plan_change looks them up in, so what is offered here
// is also understood there.
json choices() {
    json ranges = json::array(), timebases = json::array(), measurements = json::array();
    for (int i = 0; i < cli::range_count(); ++i) ranges.push_back(cli::range(i).name);
    for (int i = 0; i < cli::timebase_count(); ++i) timebases.push_back(cli::timebase(i).name);
    for (int i = 0; i < cli::measurement_count(); ++i)
        measurements.push_back({{"name", cli::measurement(i).name}, {"unit", cli::measurement(i).unit}});
    return {{"ranges", ranges},
            {"timebases", timebases},
            {"measurements", measurements},
            {"channel_couplings", kChannelCouplings},
            {"probes", kProbeFactors},
            {"slopes", kSlopes},
            {"trigger_couplings", kTriggerCouplings},
            {"trigger_modes", kTriggerModes},
            {"cursor_modes", kCursorModes}};
}

std::string status_text(ViStatus status) {
    // Zeroed first, so the result is an empty string if the driver writes no text.
    ViChar text[256] = {};
    vqd4k18_errorMessage(VI_NULL, status, text);
    return text;
}

// Works on copies and in two passes: first the JSON is read over the present settings, then the
// driver's checks run on each group touched. A refusal from either pass leaves settings and groups
// as the caller had them, and nothing is sent in any case.
std::optional<Refusal> plan_change(const json &change, Settings &settings, ChangeGroups &groups) {
    Settings s = settings;
    ChangeGroups g;
    ChangeReader r;
    r.only(change, "", {"channels", "timebase", "pretrigger", "trigger", "cursors", "running"});
    if (!r.refusal && change.contains("channels")) {
        const json &channels = change["channels"];
        if (!channels.is_array()) return bad_value("channels", "a list of channel settings is needed");
        for (std::size_t n = 0; n < channels.size() && !r.refusal; ++n) {
            const json &c = channels[n];
            const std::string where = "channels[" + std::to_string(n) + "]";
            // volts_per_division is accepted but not read, so a channel object made by to_json can
            // be sent back as it is.
            r.only(c, where, {"input", "on", "range", "coupling", "probe", "offset", "volts_per_division"});
            int input = static_cast<int>(n) + 1;
            r.integer_in(c, "input", where + ".input", 1, 2, input);
            if (r.refusal) break;
            const int i = input - 1;
            ChannelSettings &target = s.channels[static_cast<std::size_t>(i)];
            // From here on fields are named by the channel's own index, not by the place in the
            // list, to agree with the names refusal_of gives.
            r.boolean(c, "on", channel_field(i, "on"), target.on);
            r.named(c, "range", channel_field(i, "range"), cli::range_index, cli::range_names, target.range);
            r.keyword(c, "coupling", channel_field(i, "coupling"), kChannelCouplings, target.coupling);
            r.integer_in(c, "probe", channel_field(i, "probe"), 1, 1000, target.probe);
            r.number(c, "offset", channel_field(i, "offset"), target.offset_v);
            // The whole channel is marked, because the driver sets all its values in one call. The
            // ones not mentioned go out again from the present settings.
            g.channels[static_cast<std::size_t>(i)] = true;
        }
    }
    r.named(change, "timebase", "timebase", cli::timebase_index, cli::timebase_names, s.timebase);
    r.number(change, "pretrigger", "pretrigger", s.pretrigger);
    // Either key marks the group, as one driver call sends both. A new timebase alone therefore
    // also has the present pretrigger checked against it.
    g.horizontal = change.contains("timebase") || change.contains("pretrigger");
    if (!r.refusal && change.contains("trigger")) {
        const json &t = change["trigger"];
        r.only(t, "trigger", {"source", "slope", "coupling", "noise_reject", "mode", "level", "hold"});
        // The form counts sources from 1 to 4 and the settings from 0 to 3. Starting from the
        // present source keeps it when the key is absent.
        int source = s.trigger.source + 1;
        r.integer_in(t, "source", "trigger.source", 1, 4, source);
        s.trigger.source = source - 1;
        r.keyword(t, "slope", "trigger.slope", kSlopes, s.trigger.slope);
        r.keyword(t, "coupling", "trigger.coupling", kTriggerCouplings, s.trigger.coupling);
        r.boolean(t, "noise_reject", "trigger.noise_reject", s.trigger.noise_reject);
        r.keyword(t, "mode", "trigger.mode", kTriggerModes, s.trigger.mode);
        r.number(t, "level", "trigger.level", s.trigger.level_v);
        r.number(t, "hold", "trigger.hold", s.trigger.hold_s);
        g.trigger = true;
    }
    if (!r.refusal && change.contains("cursors")) {
        const json &c = change["cursors"];
        r.only(c, "cursors", {"mode", "channel", "automatic", "t1", "t2", "tphase"});
        r.keyword(c, "mode", "cursors.mode", kCursorModes, s.cursors.mode);
        // Shifted by one in the same way as the trigger source, and kept when absent.
        int channel = s.cursors.reference + 1;
        r.integer_in(c, "channel", "cursors.channel", 1, 2, channel);
        s.cursors.reference = channel - 1;
        r.boolean(c, "automatic", "cursors.automatic", s.cursors.automatic);
        r.number(c, "t1", "cursors.t1", s.cursors.t1);
        r.number(c, "t2", "cursors.t2", s.cursors.t2);
        r.number(c, "tphase", "cursors.tphase", s.cursors.tphase);
        g.cursors = true;
    }
    r.boolean(change, "running", "running", s.running);
    g.running = change.contains("running");
    // Stops before the driver's checks, since after a refusal the copy may be only partly filled.
    if (r.refusal) return r.refusal;

    // The driver's own checks, every one before anything is sent.
    for (int i = 0; i < 2; ++i)
        if (g.channels[static_cast<std::size_t>(i)])
            if (const auto status = refused_by_checks(vertical(VI_NULL, s.channels[static_cast<std::size_t>(i)], i)))
                return refusal_of(vertical_operation(i), *status);
    if (g.horizontal) {
        if (const auto status = refused_by_checks(horizontal(VI_NULL, s))) return refusal_of(kHorizontal, *status);
        // The timebase command goes before the driver checks the position: checked here too, so
        // that a refused position sends nothing.
        if (!cli::pretrigger_fits(s.timebase, s.pretrigger)) return refusal_of(kHorizontal, VI_ERROR_PARAMETER3);
    }
    if (g.trigger)
        if (const auto status = refused_by_checks(edge_trigger(VI_NULL, s.trigger))) return refusal_of(kTrigger, *status);
    if (g.cursors)
        if (const auto status = refused_by_checks(cursors(VI_NULL, s.cursors))) return refusal_of(kCursors, *status);

    // The only place where the caller's objects change, reached when every group has passed.
    settings = s;
    groups = g;
    return std::nullopt;
}

// Sends only the marked groups and stops at the first failure, so groups before the failed one are
// already in force on the instrument. The acquisition is started or stopped last, when the other
// settings have arrived.
std::optional<Refusal> send_change(ViSession vi, const Settings &s, const ChangeGroups &g) {
    ViStatus status = VI_SUCCESS;
    for (int i = 0; i < 2; ++i)
        if (g.channels[static_cast<std::size_t>(i)] &&
            (status = vertical(vi, s.channels[static_cast<std::size_t>(i)], i)) < VI_SUCCESS)
            return refusal_of(vertical_operation(i), status);
    if (g.horizontal && (status = horizontal(vi, s)) < VI_SUCCESS) return refusal_of(kHorizontal, status);
    if (g.trigger && (status = edge_trigger(vi, s.trigger)) < VI_SUCCESS) return refusal_of(kTrigger, status);
    if (g.cursors && (status = cursors(vi, s.cursors)) < VI_SUCCESS) return refusal_of(kCursors, status);
    // The operation has no field names, so a refusal here carries only the message and the status.
    if (g.running && (status = vqd4k18_runAcquisition(vi, s.running ? VI_TRUE : VI_FALSE)) < VI_SUCCESS)
        return refusal_of({s.running ? "starting the acquisition" : "stopping the acquisition", {}}, status);
    return std::nullopt;
}

// Replaces settings only when the whole answer makes sense; on false they are untouched. Values
// that are not queried, such as the trigger's mode, coupling and hold, the band and the cursors,
// keep what settings held before.
bool read_settings(ViSession vi, Settings &settings) {
    std::string answer;
    if (ask(vi, kSettingQueries, answer) < VI_SUCCESS) return false;
    const std::vector<std::string> a = split(answer, ';');
    // With one field missing or extra, every later index would read another setting's value, so
    // the whole answer is turned down.
    if (a.size() != kSettingAnswers) return false;
    Settings s = settings;
    for (std::size_t i = 0; i < 2; ++i) {
        ChannelSettings &c = s.channels[i];
        // The answers come in pairs, one for each channel: channel 2 (i = 1) reads fields 1, 3, 5,
        // 7 and 9.
        const auto on = real_of(a[i]);
        const auto range = cli::range_index(a[2 + i]);
        const auto probe = real_of(a[6 + i]);
        const auto offset = real_of(a[8 + i]);
        if (!on || !range || !probe || !is_probe_factor(*probe) || !offset) return false;
        c.on = *on != 0;
        c.range = *range;
        // An answer that starts with neither AC nor GRO is taken as dc, index 1.
        c.coupling = starts_with_ignoring_case(a[4 + i], "AC") ? 0 : starts_with_ignoring_case(a[4 + i], "GRO") ? 2 : 1;
        c.probe = static_cast<int>(*probe);
        c.offset_v = *offset;
    }
    const auto timebase_s = real_of(a[10]);
    const auto position_s = real_of(a[11]);
    // An answer in seconds per division that fits no entry of the table makes the read fail, since
    // the settings can hold only an index.
    const auto timebase = timebase_s ? timebase_of_seconds(*timebase_s) : std::nullopt;
    const auto level = real_of(a[14]);
    const auto running = real_of(a[15]);
    if (!timebase || !position_s || !level || !running) return false;
    s.timebase = *timebase;
    // The reverse of trigger_position_s: 0.002 s with a unit_s of 1e-3 gives a pretrigger of 2.
    s.pretrigger = *position_s / cli::timebase(*timebase).unit_s;
    // INT1 to INT4 give 0 to 3, in either case of letters. Any other answer leaves the source as
    // it was, without failing the read.
    for (int source = 0; source < 4; ++source)
        if (strcasecmp(a[12].c_str(), ("INT" + std::to_string(source + 1)).c_str()) == 0) s.trigger.source = source;
    // Anything that does not begin with NEG counts as rising.
    s.trigger.slope = starts_with_ignoring_case(a[13], "NEG") ? 0 : 1;
    s.trigger.level_v = *level;
    s.running = *running != 0;
    settings = s;
    return true;
}

ViStatus read_trace(ViSession vi, int input, Trace &trace) {
    trace.input = input;
    // Sized to the full record before the call, because the driver writes straight into this
    // memory.
    trace.volts.assign(VQD4K18_TRACE_SAMPLES, 0.0);
    ViInt32 samples = 0;
    ViReal64 start = 0;
    const ViStatus status = vqd4k18_readChToArr(vi, static_cast<ViInt16>(input - 1), trace.volts.data(), &samples,
                                                &start, &trace.interval_s);
    // Cut to the count the driver reports, held within the memory given to it. After a failure the
    // trace is left empty, so stale zeros cannot pass for samples.
    trace.volts.resize(status < VI_SUCCESS ? 0 : static_cast<std::size_t>(std::clamp<ViInt32>(samples, 0, VQD4K18_TRACE_SAMPLES)));
    return status;
}

// acquisition.settings must be filled beforehand: they decide which channels are read. The result
// can be a success with no traces, and after a failure the traces read so far remain in place.
ViStatus read_traces(ViSession vi, Acquisition &acquisition) {
    acquisition.traces.clear();
    acquisition.captured = iso_now();
    for (int input = 1; input <= 2; ++input) {
        if (!acquisition.settings.channels[static_cast<std::size_t>(input - 1)].on) continue;
        Trace trace;
        const ViStatus status = read_trace(vi, input, trace);
        // The settings may call a channel on that the driver finds inactive; it is left out, and
        // the other channel is still read.
        if (status == VQD4K18_ERROR_CHANNEL_NOT_ACTIVE) continue;
        if (status < VI_SUCCESS) return status;
        acquisition.traces.push_back(std::move(trace));
    }
    return VI_SUCCESS;
}

// Reduces a trace to the lowest and highest value in each column, so that a short spike still
// shows. The width is ten divisions: at 1 ms each and 1000 columns, a sample at 2 ms falls in
// column 200.
json envelope(const Trace &trace, const Settings &settings, int columns) {
    const double span = kScreenDivisions * settings.timebase_s();
    // Starting from opposite infinities, the first sample sets both bounds, and a column without
    // samples keeps low above high, which the loop below tests for.
    std::vector<double> low(static_cast<std::size_t>(columns), std::numeric_limits<double>::infinity());
    std::vector<double> high(static_cast<std::size_t>(columns), -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < trace.volts.size(); ++i) {
        // The trace's times are those of the capture: from the trigger position, one interval apart.
        const double column = (static_cast<double>(i) * trace.interval_s) / span * columns;
        // Written as a negation so that a NaN, from a span of 0 for instance, is skipped too;
        // converting it to an index would be undefined. Samples right of the screen are dropped.
        if (!(column >= 0) || column >= columns) continue;
        const auto c = static_cast<std::size_t>(column);
        low[c] = std::min(low[c], trace.volts[i]);
        high[c] = std::max(high[c], trace.volts[i]);
    }
    json mins = json::array(), maxs = json::array();
    for (std::size_t c = 0; c < low.size(); ++c) {
        // A column without samples becomes null, which keeps a gap apart from a real 0 V and keeps
        // infinities out of the JSON.
        if (low[c] > high[c]) {
            mins.push_back(nullptr);
            maxs.push_back(nullptr);
        } else {
            // Single precision is finer than any screen and halves what travels.
            mins.push_back(static_cast<float>(low[c]));
            maxs.push_back(static_cast<float>(high[c]));
        }
    }
    return {{"input", trace.input}, {"samples", trace.volts.size()}, {"interval_s", trace.interval_s},
            {"min", mins}, {"max", maxs}};
}

std::optional<int> measurement_of(const std::string &name) { return cli::measurement_index(name); }

// input counts from 1 and the driver's channel here from 0. The unit is set before the read, so it
// is there even when the read fails.
ViStatus read_measurement(ViSession vi, int measurement, int input, Reading &reading) {
    reading.unit = cli::measurement(measurement).unit;
    return vqd4k18_readMeasurement(vi, static_cast<ViInt16>(measurement), static_cast<ViInt16>(input - 1),
                                   &reading.value);
}

ViStatus read_identity(ViSession vi, Identity &identity) {
    ViChar driver[256] = {}, instrument[1024] = {};
    const ViStatus status = vqd4k18_revisionQuery(vi, driver, instrument);
    // On failure identity keeps what it held, since both texts are assigned only after this check.
    if (status < VI_SUCCESS) return status;
    identity.driver = driver;
    identity.instrument = instrument;
    while (!identity.instrument.empty() && (identity.instrument.back() == '\r' || identity.instrument.back() == '\n'))
        identity.instrument.pop_back();
    return status;
}

// Reading an entry takes it off the instrument's queue, so entries must be kept by the caller.
// After a failed read they hold what was fetched until then; with more than 32 errors waiting, the
// rest stay for the next request.
ViStatus read_error_queue(ViSession vi, std::vector<ErrorEntry> &entries) {
    entries.clear();
    for (int n = 0; n < kMostErrorEntries; ++n) {
        ViInt32 code = 0;
        ViChar message[1024] = {};
        const ViStatus status = vqd4k18_errorQuery(vi, &code, message);
        if (status < VI_SUCCESS) return status;
        // Code 0 is the instrument's "no error" and ends the queue; it is not added to the
        // entries.
        if (code == 0) break;
        std::string text = message;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        // Strips one pair of enclosing quotes, after the line end is gone, as it would otherwise
        // hide the closing one. The length test keeps a lone quote from counting as both ends.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
        entries.push_back({code, text});
    }
    return VI_SUCCESS;
}

std::string traces_csv(const Acquisition &a, const Identity &identity) {
    cli::CaptureInfo info = capture_info(a, identity);
    // The frame is cut to info.samples, so that the rows written below find a value in every
    // channel's column.
    const cli::Frame frame = frame_of(a, info.samples);
    return written([&](std::FILE *out) {
        cli::write_csv_header(out, info, false);
        cli::write_csv_rows(out, info, frame, 0);
    });
}

std::string screen_svg(const Acquisition &a, const Identity &identity) {
    // Takes the same path as traces_csv, so the picture and the table of one acquisition show the
    // same samples.
    cli::CaptureInfo info = capture_info(a, identity);
    const cli::Frame frame = frame_of(a, info.samples);
    return written([&](std::FILE *out) { cli::write_svg(out, info, frame, identity.instrument); });
}

}  // namespace vqd4k18::web
