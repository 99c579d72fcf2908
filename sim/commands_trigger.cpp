// Triggers: the edge trigger and its mode, the pulse, delayed, count and video triggers, and
// the trigger type that INIT:NAME and INIT:CONT:NAME select.
#include "sim/commands.h"

#include <charconv>
#include <initializer_list>
#include <iterator>
#include <string>

namespace vqd4k18::sim {

namespace {

constexpr const char *kSlopes[] = {"NEGative", "POSitive"};
constexpr const char *kCouplings[] = {"AC", "DC"};
constexpr const char *kSources[] = {"INT1", "INT2", "INT3", "INT4"};
constexpr const char *kArmSources[] = {"INT1", "INT2"};
constexpr const char *kTriggerTypes[] = {"EDGE", "PULse", "DELay", "EVENt", "TV", "LINE"};
constexpr const char *kComparisons[] = {"EQUal", "SUPerior", "INFerior"};
constexpr const char *kPolarities[] = {"POSitive", "NEGative"};
constexpr const char *kStandards[] = {"525", "625"};

constexpr double kLevelLimit = 800;
constexpr double kHoldMin = 4e-8;
constexpr double kHoldMax = 10.5;
constexpr double kPulseWidthMin = 1e-8;  // sequence 2; sequence 3, the delay, starts at kDelayMin
constexpr double kDelayMin = 2e-8;
constexpr double kDelayMax = 10.5;
constexpr int kPulseSequence = 2;
constexpr int kDelaySequence = 3;
constexpr int kShortStandardLines = 525;

constexpr char kVideoLineKey[] = "TRIG:VID:LINE:SEL";
constexpr char kVideoStandardKey[] = "TRIG:VID:FIEL:FORM:LPFR";
constexpr char kSelectedTypeKey[] = "INIT:NAME";
constexpr char kContinuousKey[] = "INIT:CONT";

// Stores a value the row's property accepts, unless refuse, which sees it in its stored form,
// gives an error.
using Refusal = Error (*)(const Context &c, const std::string &value);

void set_property_unless(Context &c, Refusal refuse) {
    if (!c.suffixes_within(c.row.property.suffix_max) || !c.expect_arguments(1)) return;
    std::string value;
    Error error = property_value(c.row.property, c.argument(0), &value);
    if (error == Error::none) error = refuse(c, value);
    if (error != Error::none) {
        c.fail(error);
        return;
    }
    c.state.settings[c.setting_key()] = std::move(value);
}

// TRIG:SEQ2:DEL is the pulse width, TRIG:SEQ3:DEL the delay after arming; the main sequence
// has no delay.
void set_sequence_delay(Context &c) {
    set_property_unless(c, [](const Context &c, const std::string &value) {
        if (c.suffix() < kPulseSequence) return Error::header_suffix_out_of_range;
        if (c.suffix() == kDelaySequence && std::stod(value) < kDelayMin) return Error::data_out_of_range;
        return Error::none;
    });
}

// The 525-line standard has no line beyond 525; whichever of the two is set last is refused. A
// stored value comes from a recalled setup too, whose bytes are not checked one by one: one that
// is absent or no number conflicts with nothing.
bool video_line_missing(const std::string &line, const std::string &standard) {
    int number = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + line.size(), number);
    return standard == kStandards[0] && parsed.ec == std::errc() && number > kShortStandardLines;
}

std::string stored_setting(const Context &c, const char *key) {
    const auto found = c.state.settings.find(key);
    return found == c.state.settings.end() ? std::string() : found->second;
}

void set_video_line(Context &c) {
    set_property_unless(c, [](const Context &c, const std::string &line) {
        return video_line_missing(line, stored_setting(c, kVideoStandardKey)) ? Error::settings_conflict
                                                                             : Error::none;
    });
}

void set_video_standard(Context &c) {
    set_property_unless(c, [](const Context &c, const std::string &standard) {
        return video_line_missing(stored_setting(c, kVideoLineKey), standard) ? Error::settings_conflict
                                                                             : Error::none;
    });
}

constexpr Property kTypeKeywords{Property::Kind::keyword, "EDGE", kTriggerTypes, std::size(kTriggerTypes), 0, 0, 1};
constexpr Property kOnOff{Property::Kind::boolean, "1", nullptr, 0, 0, 0, 1};

// Reads the arguments as the properties given; false after reporting the first that is wrong.
bool read_arguments(Context &c, std::initializer_list<const Property *> properties, std::string *values) {
    if (!c.expect_arguments(properties.size())) return false;
    std::size_t i = 0;
    for (const Property *property : properties) {
        const Error error = property_value(*property, c.argument(i), &values[i]);
        if (error != Error::none) {
            c.fail(error);
            return false;
        }
        ++i;
    }
    return true;
}

// INIT:NAME <type>: one acquisition on that trigger type.
void select_single(Context &c) {
    std::string type;
    if (!read_arguments(c, {&kTypeKeywords}, &type)) return;
    c.state.settings[kSelectedTypeKey] = type;
    c.state.settings[kContinuousKey] = "0";
    ++c.state.acquisition_number;
}

// INIT:CONT:NAME <type>,<on>: continuous acquisition on that trigger type, on or off.
void select_continuous(Context &c) {
    std::string values[2];
    if (!read_arguments(c, {&kTypeKeywords, &kOnOff}, values)) return;
    c.state.settings[kSelectedTypeKey] = values[0];
    c.state.settings[kContinuousKey] = values[1];
}

void query_continuous(Context &c) {
    if (c.expect_arguments(0))
        c.answer(c.state.settings[kSelectedTypeKey] + "," + c.state.settings[kContinuousKey]);
}

constexpr Row kRows[] = {
    // The edge trigger and its mode.
    keyword_property("TRIGger[:SEQuence#]:SLOPe", kSlopes, "POS"),
    real_property("TRIGger:LEVel", "0", -kLevelLimit, kLevelLimit),
    real_property("TRIGger:HOLDoff", "4e-08", kHoldMin, kHoldMax),
    integer_property("TRIGger:HYSTeresis", "0", 0, 3),
    keyword_property("TRIGger:COUPling", kCouplings, "DC"),
    boolean_property("TRIGger:FILTer:HPASs", "0"),
    boolean_property("TRIGger:FILTer:LPASs", "0"),
    keyword_property("TRIGger:SOURce", kSources, "INT1"),
    boolean_property("TRIGger[:SEQuence#]:ATRIGger", "0"),
    // The trigger type, and whether it acquires continuously ("1") or once ("0").
    {"INITiate:NAME", select_single, query_property, kTypeKeywords},
    boolean_property("INITiate:CONTinuous", "1"),
    command_query_row("INITiate:CONTinuous:NAME", select_continuous, query_continuous),
    // Pulse width comparison, and the widths and delays of sequences 2 and 3.
    keyword_property("TRIGger:TYPe", kComparisons, "EQU"),
    {"TRIGger:SEQuence#:DELay", set_sequence_delay, query_property,
     {Property::Kind::real, "1e-06", nullptr, 0, kPulseWidthMin, kDelayMax, kDelaySequence}},
    // The arming source of the delayed and count triggers.
    keyword_property("ARM:SOURce", kArmSources, "INT1"),
    keyword_property("ARM:SLOPe", kSlopes, "POS"),
    real_property("ARM:LEVel", "0", -kLevelLimit, kLevelLimit),
    keyword_property("ARM:COUPling", kCouplings, "DC"),
    boolean_property("ARM:FILTer:HPASs", "0"),
    boolean_property("ARM:FILTer:LPASs", "0"),
    integer_property("TRIGger:ECOunt", "3", 3, 16384),
    // The video trigger.
    {"TRIGger:VIDeo:LINE:SELect", set_video_line, query_property,
     {Property::Kind::integer, "1", nullptr, 0, 1, 625, 1}},
    keyword_property("TRIGger:VIDeo:SSIGnal", kPolarities, "POS"),
    {"TRIGger:VIDeo:FIELd:FORMat:LPFRame", set_video_standard, query_property,
     {Property::Kind::keyword, "625", kStandards, std::size(kStandards), 0, 0, 1}},
};

}  // namespace

Table trigger_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
