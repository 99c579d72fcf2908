// The trigger options and the driver calls behind them.
#include "trigger_options.h"

#include <cstdio>

namespace vqd4k18::cli {

namespace {

// The driver's source value of each name: inputs 1 and 2, the external input, the mains line.
constexpr int kSourceValues[] = {0, 1, 2, 4};
// Has to equal the entry for "line" in kSourceValues, because it decides which level limits apply.
constexpr int kLineSource = 4;
constexpr double kLevelLimitV = 800.0;
constexpr double kLineLevelLowV = -0.8, kLineLevelHighV = 0.008;
constexpr double kHoldoffLowS = 4e-8, kHoldoffHighS = 10.5;
constexpr double kPulseLowS = 1e-8, kPulseHighS = 10.5;
constexpr double kDelayLowS = 2e-8, kDelayHighS = 10.5;

// Returns the value unchanged when it lies in the range, both ends included. The test asks for
// being inside, so a NaN, which fails every comparison, is refused as well.
double within(const std::string &option, double value, double low, double high, const char *unit) {
    if (value >= low && value <= high) return value;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %g is outside %g to %g %s", option.c_str(), value, low, high, unit);
    throw UsageError(text);
}

}  // namespace

const char *const kTriggerUsage =
    "  --trigger-source   1, 2, ext (the external input) or line (the mains); default the\n"
    "                     first channel\n"
    "  --trigger-level    the level in volts (default 0; from -800 to 800, the line -0.8 to 0.008)\n"
    "  --slope            rising or falling (default rising)\n"
    "  --trigger-coupling ac, dc, lf-reject or hf-reject (default ac)\n"
    "  --noise-reject     the trigger's hysteresis on\n"
    "  --holdoff          the hold-off in seconds (default 4e-8; up to 10.5)\n"
    "  --trigger-mode     auto (acquires without a trigger too), normal or single (default auto)\n"
    "  --pulse-width S    a pulse-width trigger: pulses of S seconds (1e-8 to 10.5), compared by\n"
    "  --pulse-when       equal, wider or narrower (default equal)\n"
    "  --delay S          a delayed trigger: S seconds (2e-8 to 10.5) after the edge, armed by\n"
    "  --delay-source     the auxiliary source 1 or 2 (default 1)\n";

// Turns the options into settings without calling the driver, so a bad value throws UsageError
// before set_up_trigger can send anything. An option that is not given leaves the default of
// TriggerSettings, apart from the source, which follows default_input.
TriggerSettings trigger_settings(Args &args, int default_input) {
    TriggerSettings t;
    // Inputs count from 1, the driver's sources from 0: input 2 is source 1.
    t.source = default_input - 1;
    // The position in the list picks the driver's value, so the names must stay in the order of
    // kSourceValues: "line" is the fourth and gives 4, not 3.
    if (const auto source = args.value("--trigger-source"))
        t.source = kSourceValues[parse_choice("--trigger-source", *source, {"1", "2", "ext", "line"})];
    // The names are listed with falling first, so position 1 means rising.
    if (const auto slope = args.value("--slope")) t.rising = parse_choice("--slope", *slope, {"falling", "rising"}) == 1;
    if (const auto coupling = args.value("--trigger-coupling")) {
        // lf-reject is the high-pass filter (2), hf-reject the low-pass one (3).
        t.coupling = parse_choice("--trigger-coupling", *coupling, {"ac", "dc", "lf-reject", "hf-reject"});
    }
    t.noise_reject = args.flag("--noise-reject");
    if (const auto mode = args.value("--trigger-mode")) {
        constexpr ViInt16 kModes[] = {kAutoMode, kNormalMode, kSingleMode};
        t.mode = kModes[parse_choice("--trigger-mode", *mode, {"auto", "normal", "single"})];
    }
    // Taken only after the source is settled, since the level's limits depend on it: -5 V is
    // accepted for input 1 and refused for the line.
    const bool line = t.source == kLineSource;
    if (const auto level = args.value("--trigger-level"))
        t.level_v = line ? within("--trigger-level", parse_real("--trigger-level", *level), kLineLevelLowV, kLineLevelHighV, "V")
                         : within("--trigger-level", parse_real("--trigger-level", *level), -kLevelLimitV, kLevelLimitV, "V");
    if (const auto holdoff = args.value("--holdoff"))
        t.holdoff_s = within("--holdoff", parse_real("--holdoff", *holdoff), kHoldoffLowS, kHoldoffHighS, "s");
    const auto width = args.value("--pulse-width");
    const auto when = args.value("--pulse-when");
    // Refused instead of ignored, since a comparison without a width would leave the user with a
    // plain edge trigger.
    if (when && !width) throw UsageError("--pulse-when belongs to --pulse-width");
    if (width) {
        t.pulse_width_s = within("--pulse-width", parse_real("--pulse-width", *width), kPulseLowS, kPulseHighS, "s");
        // Being set at all is what makes set_up_trigger choose the pulse trigger, so the 0 for
        // "equal" still counts as a request.
        t.pulse_comparison = when ? parse_choice("--pulse-when", *when, {"equal", "wider", "narrower"}) : 0;
    }
    const auto delay = args.value("--delay");
    const auto delay_source = args.value("--delay-source");
    if (delay_source && !delay) throw UsageError("--delay-source belongs to --delay");
    if (delay) {
        t.delay_s = within("--delay", parse_real("--delay", *delay), kDelayLowS, kDelayHighS, "s");
        // The list position 0 or 1 becomes the auxiliary source 1 or 2.
        if (delay_source) t.delay_source = parse_choice("--delay-source", *delay_source, {"1", "2"}) + 1;
    }
    // set_up_trigger would otherwise make both driver calls, one after the other.
    if (width && delay) throw UsageError("--pulse-width and --delay exclude each other: one trigger type at a time");
    return t;
}

// The way back from the driver's source to an input: 0 and 1 give 1 and 2, while the external
// input (2) and the line (4) give 0, the value CaptureInfo uses for a trigger that watches neither
// channel.
int trigger_input(const TriggerSettings &t) { return t.source <= 1 ? t.source + 1 : 0; }

void set_up_trigger(const Instrument &scope, const TriggerSettings &t) {
    const ViSession vi = scope.session();
    scope.check(vqd4k18_setGeneralTrigger(vi, static_cast<ViInt16>(t.source), t.rising ? VI_TRUE : VI_FALSE,
                                          static_cast<ViInt16>(t.coupling), t.noise_reject ? VI_TRUE : VI_FALSE, t.mode,
                                          t.level_v, t.holdoff_s),
                "setting the trigger");
    // The pulse and delayed triggers take the mode the edge trigger just set.
    if (t.pulse_comparison)
        scope.check(vqd4k18_setPulsTrigger(vi, static_cast<ViInt16>(*t.pulse_comparison), t.pulse_width_s),
                    "setting the pulse trigger");
    // Slope, coupling, noise rejection, level and hold-off are passed again with the values of the
    // first call, so that both calls agree on them.
    if (t.delay_s)
        scope.check(vqd4k18_setDelayedTrigger(vi, static_cast<ViInt16>(t.delay_source), t.rising ? VI_TRUE : VI_FALSE,
                                              static_cast<ViInt16>(t.coupling), t.noise_reject ? 1 : 0, t.level_v,
                                              *t.delay_s, t.holdoff_s),
                    "setting the delayed trigger");
}

}  // namespace vqd4k18::cli
