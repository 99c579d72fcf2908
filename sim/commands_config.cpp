// Channels, timebase, display, FFT and hardcopy. The channel and timebase settings are read as
// numbers through sim/instrument.h.
#include "sim/commands.h"
#include "sim/instrument.h"

#include <cmath>
#include <iterator>

namespace vqd4k18::sim {

namespace {

// Kept in ascending order, because autoset takes the first range that is large enough. The
// position also selects the entry in kOffsetLimitsV, so a range added or moved here needs the same
// change there; the static_assert compares only the sizes.
constexpr const char *kRangeNames[] = {"20mV", "40mV", "80mV", "160mV", "400mV", "800mV",
                                       "1.6V", "4V",   "8V",   "16V",   "40V",   "80V",
                                       "160V", "400V", "800V", "1.6kV", "4kV",   "8kV"};
// The largest absolute offset each range takes.
constexpr double kOffsetLimitsV[] = {0.08, 0.08, 0.4,   0.4,   2.0,   2.0,    2.5,    12.5,   12.5,
                                     64.0, 64.0, 64.0,  640.0, 640.0, 640.0,  6400.0, 6400.0, 6400.0};
static_assert(std::size(kOffsetLimitsV) == std::size(kRangeNames), "one limit per range");

// Also ascending for autoset, which parses each entry without checking the result, so every one
// must be a plain number. The texts are exactly what a query answers.
constexpr const char *kTimebaseNames[] = {
    "1E-9",   "2E-9",   "5E-9",   "10E-9",  "25E-9",  "50E-9",  "125E-9", "250E-9", "500E-9",
    "1E-6",   "2.5E-6", "5E-6",   "10E-6",  "25E-6",  "50E-6",  "100E-6", "200E-6", "500E-6",
    "1E-3",   "2E-3",   "5E-3",   "10E-3",  "20E-3",  "50E-3",  "100E-3", "200E-3", "500E-3",
    "1",      "2",      "5",      "10",     "20",     "50",     "100",    "200"};

// The trigger position runs from -10 to +25 timebases; a value a rounding step beyond is the
// same position.
constexpr double kEarliestPositionDivs = -10.0;
constexpr double kLatestPositionDivs = 25.0;
constexpr double kPositionTolerance = 1e-9;

constexpr const char *kCouplings[] = {"AC", "DC", "GROund"};
constexpr const char *kProbeFactors[] = {"1", "10", "100", "1000"};
constexpr const char *kDisplayFormats[] = {"A", "XY"};
constexpr const char *kXYSources[] = {"INT1", "INT2", "INT3", "INT4"};
constexpr const char *kAverageTypes[] = {"ENVelope", "NORMal"};
constexpr const char *kAverageCounts[] = {"0", "2", "4", "16", "64"};
constexpr const char *kTraceModes[] = {"NORMal", "ENVelope"};
constexpr const char *kDeviceModes[] = {"SCOPe", "ANALYSer", "RECorder"};
constexpr const char *kLanguages[] = {"ENGlish", "FREnch", "GERman", "SPAnish", "ITAlian"};
constexpr const char *kScreenSaverMinutes[] = {"0", "15", "30", "60"};
constexpr const char *kPowerOffMinutes[] = {"30", "60", "240", "1440"};
constexpr const char *kPalettes[] = {"MONOchrome", "MULTIcolor"};
constexpr const char *kPersistenceTimes[] = {"100ms", "200ms", "500ms", "1s", "2s", "5s", "10s", "INFinite"};
constexpr const char *kWindows[] = {"RECTangular", "HAMMing", "HANNing", "BLACkman"};
constexpr const char *kScales[] = {"LINear", "LOGarithmic"};
constexpr const char *kHardcopyLanguages[] = {"IBM", "EPSon", "CANon", "PCL", "DPU", "POSTscript", "BMP", "GIF"};
// Used both by set_destination to recognise a port and by the table row to check its initial
// value.
constexpr const char *kHardcopyPorts[] = {"SERial", "CENTronics", "NETwork"};

// Looks up without inserting, as a const state requires; a missing key reads as empty text.
std::string setting(const State &state, const std::string &key) {
    const auto it = state.settings.find(key);
    return it == state.settings.end() ? std::string() : it->second;
}

// Builds the key as the settings map spells it: "VOLT", 2 and ":RANG:PTP" give "VOLT2:RANG:PTP". A
// head or tail that differs from the row's short form finds no setting, and the readers below then
// fall back to zero, false or empty text.
std::string channel_key(const char *head, int input, const char *tail) {
    return head + std::to_string(input) + tail;
}

// Index into kRangeNames, or -1.
int range_index(const std::string &name) {
    for (std::size_t i = 0; i < std::size(kRangeNames); ++i)
        if (Mnemonic(kRangeNames[i]).matches(name)) return static_cast<int>(i);
    return -1;
}

// "800mV" is 0.8, "1.6kV" 1600.
double range_volts(const char *name) {
    std::string text(name);
    text.pop_back();  // the 'V'
    double scale = 1.0;
    if (text.back() == 'm') scale = 1e-3;
    if (text.back() == 'k') scale = 1e3;
    // Only a prefix letter is removed. "1.6kV" goes through "1.6k" to "1.6" and is multiplied by
    // 1000, while "4V" is already "4" and would lose its digit here.
    if (scale != 1.0) text.pop_back();
    return *parse_real(text) * scale;
}

// Missing or non-numeric text reads as 0, so callers cannot tell it from a stored zero.
double real_setting(const State &state, const std::string &key) {
    const auto value = parse_real(setting(state, key));
    return value ? *value : 0.0;
}

// The generic check of the row's property; false once reported. *text gets the stored form.
bool checked_real(Context &c, double *value, std::string *text) {
    // Does the work of set_property except for the storing, so that a handler can add a limit of
    // its own before the value goes into the settings. The caller stores *text, the normalised
    // form, and not the client's text.
    if (!c.suffixes_within(c.row.property.suffix_max) || !c.expect_arguments(1)) return false;
    const Error error = property_value(c.row.property, c.argument(0), text);
    if (error != Error::none) {
        c.fail(error);
        return false;
    }
    *value = *parse_real(*text);
    return true;
}

// The offset a range takes depends on the range already set.
void set_offset(Context &c) {
    double offset = 0;
    std::string text;
    if (!checked_real(c, &offset, &text)) return;
    // The row itself admits -6400 to 6400 on every range; this narrows it to the limit of the
    // range in use. With "4V", index 7, the limit is 12.5, so 12.5 is taken and 13 is refused. If
    // the range is not recognised, only the row's bounds apply.
    const int range = range_index(setting(c.state, channel_key("VOLT", c.suffix(), ":RANG:PTP")));
    if (range >= 0 && std::fabs(offset) > kOffsetLimitsV[range]) {
        c.fail(Error::data_out_of_range);
        return;
    }
    c.state.settings[c.setting_key()] = std::move(text);
}

void set_trigger_position(Context &c) {
    double position = 0;
    std::string text;
    if (!checked_real(c, &position, &text)) return;
    // The limits move with the timebase set at this moment. At 500E-6 they are -0.005 and 0.0125
    // seconds, and the slack is 5e-13, enough for a limit that a client computed with a rounding
    // error. At the slowest timebase, 200, they are -2000 and 5000, still inside the row's own
    // bounds.
    const double t = timebase_s(c.state);
    const double slack = kPositionTolerance * t;
    if (position < kEarliestPositionDivs * t - slack || position > kLatestPositionDivs * t + slack) {
        c.fail(Error::data_out_of_range);
        return;
    }
    c.state.settings[c.setting_key()] = std::move(text);
}

// A file name of the instrument's store: up to 8 characters, a dot and up to 3 more.
bool store_file_name(const std::string &name) {
    const std::size_t dot = name.find('.');
    const std::size_t base = dot == std::string::npos ? name.size() : dot;
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
    // Lengths are judged around the first dot: "SCREEN.BMP" has 6 and 3. A name may do without a
    // dot, but a dot with nothing after it is refused.
    if (base == 0 || base > 8 || extension > 3 || (dot != std::string::npos && extension == 0)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        const bool word = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                          ch == '_' || ch == '-';
        // Only the first dot is exempt, so "A.B.C" fails here although its extension "B.C" has an
        // allowed length.
        if (!word && i != dot) return false;
    }
    return true;
}

// A port keyword or a file name, always between quotes.
void set_destination(Context &c) {
    if (!c.expect_arguments(1)) return;
    const Argument &argument = c.argument(0);
    if (argument.kind != Argument::Kind::string) {
        c.fail(Error::data_type_error);
        return;
    }
    // Ports are tried before file names, since "SER" would also pass as a file name. A port is
    // stored in its answer form, a file name as the client wrote it.
    for (const char *port : kHardcopyPorts) {
        const Mnemonic keyword(port);
        if (keyword.matches(argument.text)) {
            c.state.settings[c.setting_key()] = keyword.answer_form;
            return;
        }
    }
    if (!store_file_name(argument.text)) {
        c.fail(Error::illegal_parameter_value);
        return;
    }
    c.state.settings[c.setting_key()] = argument.text;
}

void query_destination(Context &c) {
    // The quotes are added here because the setting is stored without them.
    if (c.expect_arguments(0)) c.answer("\"" + setting(c.state, c.setting_key()) + "\"");
}

// A fixed key and not c.setting_key(), because cancel_hardcopy runs under the longer UNDO header
// and must clear the same flag. It has to match the key of the HCOPy:SDUMp row, which supplies the
// default that a reset restores.
constexpr char kHardcopyRunning[] = "HCOP:SDUM";

void start_hardcopy(Context &c) {
    if (c.expect_arguments(0)) c.state.settings[kHardcopyRunning] = "1";
}


void cancel_hardcopy(Context &c) {
    if (c.expect_arguments(0)) c.state.settings[kHardcopyRunning] = "0";
}

// For rows that need a setter of their own: real_property would fix set_property as the handler,
// while this gives just the bounds, default and suffix range that checked_real and CommandSet use.
constexpr Property real_setting_of(const char *initial, double min, double max, int suffix_max = 1) {
    return {Property::Kind::real, initial, nullptr, 0, min, max, suffix_max};
}

// The functions below the table read many of these settings by literal keys, so a changed pattern
// needs its key changed there too. Each initial value must be in the form a query answers, such as
// "NORM" for "NORMal", or the CommandSet constructor throws.
constexpr Row kRows[] = {
    // Channels.
    boolean_property("DISPlay:TRACe:STATe#", "1", kInputCount),
    keyword_property("INPut#:COUPling", kCouplings, "DC", kInputCount),
    real_property("BANDwidth#", "0", 0, 1e9, kInputCount),
    keyword_property("VOLTage#:RANGe:PTPeak", kRangeNames, "4V", kInputCount),
    {"VOLTage#:RANGe:OFFSet", set_offset, query_property, real_setting_of("0", -6400, 6400, kInputCount)},
    keyword_property("DISPlay:TRACe:Y:PDIVision#", kProbeFactors, "1", kInputCount),
    // Timebase and display format.
    keyword_property("DISPlay:TRACe:X:PDIVision", kTimebaseNames, "500E-6"),
    {"SWEep:OFFSet:TIME", set_trigger_position, query_property, real_setting_of("0", -1e4, 1e4)},
    keyword_property("DISPlay:TRACe:FORMat", kDisplayFormats, "A"),
    keyword_property("DISPlay:TRACe:XY:XDEFine", kXYSources, "INT1"),
    keyword_property("DISPlay:TRACe:XY:YDEFine", kXYSources, "INT2"),
    // Acquisition display, general options, persistence.
    keyword_property("AVERage:TYPE", kAverageTypes, "NORM"),
    boolean_property("AVERage", "0"),
    keyword_property("AVERage:COUNt", kAverageCounts, "2"),
    keyword_property("DISPlay:TRACe:MODE", kTraceModes, "NORM"),
    boolean_property("DISPlay:TRACe:GRATicule:GRID", "1"),
    keyword_property("DEVice:MODe", kDeviceModes, "SCOP"),
    boolean_property("DISPlay:PERSistence", "0"),
    boolean_property("DEVice:SCOPe:EXPert", "0"),
    keyword_property("SYSTem:LANGuage", kLanguages, "ENG"),
    keyword_property("DISPlay:SCREen:SAVer", kScreenSaverMinutes, "15"),
    keyword_property("SYSTem:POWer:OFF", kPowerOffMinutes, "60"),
    real_property("DISPlay:BRIGhtness", "0.5", 0, 1),
    real_property("DISPlay:CONTrast", "0.5", 0, 1),
    keyword_property("DISPlay:TRACe:PERSistence:PALEtte", kPalettes, "MULTI"),
    keyword_property("DISPlay:TRACe:PERSistence:TIME", kPersistenceTimes, "1s"),
    // FFT.
    boolean_property("CALCulate:TRANsform:FREQuency", "0"),
    keyword_property("CALCulate:TRANsform:FREQuency:WINDow", kWindows, "RECT"),
    keyword_property("DISPlay:TRACe:Y:SPACing", kScales, "LIN"),
    // Hardcopy.
    {"HCOPy:DESTination", set_destination, query_destination,
     {Property::Kind::keyword, "SER", kHardcopyPorts, std::size(kHardcopyPorts), 0, 0, 1}},
    keyword_property("HCOPy:DEVice:LANGuage", kHardcopyLanguages, "PCL"),
    boolean_property("HCOPy:DEVice:COLor", "0"),
    // The property only gives the running flag its default; the query has no form here.
    {"HCOPy:SDUMp", start_hardcopy, nullptr, {Property::Kind::boolean, "0", nullptr, 0, 0, 0, 1}},
    command_row("HCOPy:SDUMp:UNDO", cancel_hardcopy),
};

}  // namespace

// Volts over the full range, peak to peak, or 0 when the stored range is not one of kRangeNames; a
// caller that divides by it must allow for that.
double channel_range_v(const State &state, int input) {
    const int range = range_index(setting(state, channel_key("VOLT", input, ":RANG:PTP")));
    return range >= 0 ? range_volts(kRangeNames[range]) : 0.0;
}

double channel_offset_v(const State &state, int input) {
    return real_setting(state, channel_key("VOLT", input, ":RANG:OFFS"));
}

int channel_probe(const State &state, int input) {
    return static_cast<int>(real_setting(state, channel_key("DISP:TRAC:Y:PDIV", input, "")));
}

bool channel_displayed(const State &state, int input) {
    return setting(state, channel_key("DISP:TRAC:STAT", input, "")) == "1";
}

std::string channel_coupling(const State &state, int input) {
    return setting(state, channel_key("INP", input, ":COUP"));
}

// Seconds per division, parsed from the stored keyword: "500E-6" gives 0.0005.
double timebase_s(const State &state) { return real_setting(state, "DISP:TRAC:X:PDIV"); }

double trigger_position_s(const State &state) { return real_setting(state, "SWE:OFFS:TIME"); }

// Writes the settings directly and not through the handlers, so nothing checks the values here:
// each must already be in its stored form and within its limits. It picks a range for every input,
// but a timebase from the first input alone.
void autoset(State &state) {
    constexpr double kHeadroom = 1.25;
    constexpr double kPeriodsShown = 2.0;
    for (int input = 1; input <= kInputCount; ++input) {
        const Signal &signal = state.inputs[input - 1];
        // The range has to hold the signal's largest distance from zero on both sides, since the
        // offset is set to 0 below. An amplitude of 1 V without offset needs 2 * 1 * 1.25 = 2.5 V,
        // and the first range that holds it is "4V".
        const double needed_v = 2.0 * (std::fabs(signal.amplitude_v) + std::fabs(signal.offset_v)) * kHeadroom;
        // The largest range stands when no range is big enough.
        const char *chosen = kRangeNames[std::size(kRangeNames) - 1];
        for (const char *name : kRangeNames) {
            if (range_volts(name) >= needed_v) {
                chosen = name;
                break;
            }
        }
        state.settings[channel_key("VOLT", input, ":RANG:PTP")] = chosen;
        state.settings[channel_key("VOLT", input, ":RANG:OFFS")] = "0";
        state.settings[channel_key("DISP:TRAC:STAT", input, "")] = "1";
        state.settings[channel_key("INP", input, ":COUP")] = "DC";
    }
    const double frequency = state.inputs[0].frequency_hz;
    // Without a positive frequency there is no period to fit, and the division below would have no
    // usable result, so the timebase stays as it was.
    if (frequency > 0) {
        // At 1 kHz two periods last 2 ms, which kScreenDivisions then spreads over the screen to
        // give the least time per division.
        const double needed_s = kPeriodsShown / frequency / kScreenDivisions;
        const char *chosen = kTimebaseNames[std::size(kTimebaseNames) - 1];
        for (const char *name : kTimebaseNames) {
            // The small tolerance keeps a rounding error in needed_s from skipping a timebase that
            // fits exactly and taking the next slower one.
            if (*parse_real(name) >= needed_s * (1 - 1e-12)) {
                chosen = name;
                break;
            }
        }
        state.settings["DISP:TRAC:X:PDIV"] = chosen;
    }
    // Zero lies within the trigger position limits at every timebase, whereas the old position
    // might fall outside those of the new one.
    state.settings["SWE:OFFS:TIME"] = "0";
}

Table config_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
