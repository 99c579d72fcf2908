// The slope and coupling keywords and the coupling command, which the edge trigger and the
// arming source of the delayed and count triggers share.
#pragma once

#include "platform/visa.h"

#include <array>

namespace vqd4k18 {

constexpr std::array<const char *, 2> kSlopeKeywords{"NEG", "POS"};
constexpr std::array<const char *, 2> kCouplingKeywords{"AC", "DC"};

// 0 and 1 a coupling keyword, 2 the high-pass filter (rejects low frequencies), 3 the low-pass
// filter (rejects high frequencies).
constexpr ViInt16 kLastCoupling = 3;

struct CouplingCommands {
    const char *coupling;  // printf template taking the keyword
    const char *high_pass;
    const char *low_pass;
};

constexpr CouplingCommands kTriggerCoupling{"TRIG:COUP %s\r", "TRIG:FILT:HPAS 1\r", "TRIG:FILT:LPAS 1\r"};
constexpr CouplingCommands kArmCoupling{"ARM:COUP %s\r", "ARM:FILT:HPAS 1\r", "ARM:FILT:LPAS 1\r"};

// Writes the command that coupling (0..kLastCoupling, already checked) chooses.
ViStatus write_coupling(ViSession vi, const CouplingCommands &commands, ViInt16 coupling);

}  // namespace vqd4k18
