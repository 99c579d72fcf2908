// The trigger as the user sets it on the command line (acquire and trigger share it), and the
// driver calls that set it up.
#pragma once

#include "args.h"
#include "instrument.h"

#include <optional>
#include <string>

namespace vqd4k18::cli {

enum TriggerMode : ViInt16 { kNormalMode = 0, kAutoMode = 1, kSingleMode = 2 };

struct TriggerSettings {
    int source = 0;           // the driver's channel: 0 input 1, 1 input 2, 2 external, 4 the mains line
    bool rising = true;
    int coupling = 0;         // 0 ac, 1 dc, 2 rejecting low frequencies, 3 rejecting high ones
    bool noise_reject = false;
    ViInt16 mode = kAutoMode;
    double level_v = 0;
    double holdoff_s = 4e-8;
    // A pulse-width trigger: the comparison (0 equal, 1 wider, 2 narrower) and the width.
    std::optional<int> pulse_comparison;
    double pulse_width_s = 0;
    // A delayed trigger: the auxiliary source (1 or 2) and the delay after the main edge.
    std::optional<double> delay_s;
    int delay_source = 1;
};

// The options of the trigger, their defaults taken from default_source (the first channel shown).
// Refuses what the instrument cannot take before anything is sent.
TriggerSettings trigger_settings(Args &args, int default_input);
// "--trigger-source 1|2|ext|line ...": the lines of the usage texts.
extern const char *const kTriggerUsage;
// The input the trigger watches (1 or 2), 0 for the external input and the mains line.
int trigger_input(const TriggerSettings &t);
void set_up_trigger(const Instrument &scope, const TriggerSettings &t);

}  // namespace vqd4k18::cli
