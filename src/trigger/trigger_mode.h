// The trigger mode the edge trigger chooses, and the step that puts the pulse, delayed, count
// and video triggers on their trigger type in that mode.
#pragma once

#include "platform/visa.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace vqd4k18 {

constexpr ViInt16 kTrigModeContinuous = 0;
constexpr ViInt16 kTrigModeAutomatic = 1;  // continuous, with automatic triggering
constexpr ViInt16 kTrigModeSingle = 2;

// One value for the whole process, shared by every session: the edge trigger set on one session
// decides what the other triggers send on all of them. Atomic, so sessions on two threads do
// not race on it.
extern std::atomic<ViInt16> TrigMode;

enum class TriggerType : std::size_t { pulse, delayed, count, video };

struct TypeSelection {
    const char *continuous;  // printf template, its integer the run state read back
    const char *single;
};

constexpr std::array<TypeSelection, 4> kTypeSelections{{
    {"INIT:CONT:NAME PUL,%d\r", "INIT:NAME PUL\r"},
    {"INIT:CONT:NAME DEL,%d\r", "INIT:NAME DEL\r"},
    {"INIT:CONT:NAME EVEN,%d\r", "INIT:NAME EVEN\r"},
    {"INIT:CONT:NAME TV,%d\r", "INIT:NAME TV\r"},
}};

// How the run-state query leaves: written with viWrite (the pulse trigger) or sent with
// viPrintf (the others). The bytes are the same.
enum class RunStateQuery { written, printed };

// Selects the trigger type in the mode TrigMode holds: in continuous mode with the run state
// the instrument reports, in single mode with the single command, in automatic mode not at all.
// A negative VISA status is returned as it came.
ViStatus select_trigger_type(ViSession vi, TriggerType type, RunStateQuery query);

}  // namespace vqd4k18
