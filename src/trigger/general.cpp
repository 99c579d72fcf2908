// The main edge trigger and the trigger mode.
#include "core/driver.h"
#include "trigger/coupling.h"
#include "trigger/trigger_mode.h"

namespace {

using vqd4k18::write_command;

// Sets the edge trigger on one of four inputs or the mains line, together with the trigger mode.
// After the parameter checks the slope goes out, then the signal settings unless the source is the
// line, then one write for mode and source. The mode is also kept in the process-wide TrigMode,
// which select_trigger_type reads later for the other trigger types, so a call here changes what
// they send.
constexpr std::array<const char *, 4> kSourceKeywords{"INT1", "INT2", "INT3", "INT4"};
// The mains line: its commands name it in place of a source keyword.
constexpr ViInt16 kLineSource = 4;

constexpr ViReal64 kLevelMin = -800.0;
constexpr ViReal64 kLevelMax = 800.0;
constexpr ViReal64 kLineLevelMin = -0.8;
constexpr ViReal64 kLineLevelMax = 0.008;
constexpr ViReal64 kHoldMin = 4e-8;
constexpr ViReal64 kHoldMax = 10.5;

// Indexed by the trigger mode; one write selects the mode and the source together.
constexpr std::array<const char *, 3> kEdgeModeTemplates{
    ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR %s\r",
    ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR %s\rTRIG:SEQ1:ATRIG 1\r",
    ":INIT:NAME EDGE\rTRIG:SOUR %s\r",
};
// Same order as kEdgeModeTemplates, continuous, automatic, single, because one index serves both
// tables.
constexpr std::array<const char *, 3> kLineModeCommands{
    ":INIT:CONT:NAME LINE,1\r",
    ":INIT:CONT:NAME LINE,1\rTRIG:SEQ1:ATRIG 1\r",
    ":INIT:NAME LINE\r",
};

// Level, hold-off, noise rejection and coupling: what a line trigger has none of.
ViStatus write_signal_settings(ViSession vi, ViInt16 coupling, ViBoolean noiseReject, ViReal64 level,
                               ViReal64 hold) {
    ViStatus status = write_command(vi, "TRIG:LEV %.15g\r", level);
    if (status < VI_SUCCESS) return status;
    if ((status = write_command(vi, "TRIG:HOLD %.15g\r", hold)) < VI_SUCCESS) return status;
    if ((status = write_command(vi, "TRIG:HYST %d\r", static_cast<int>(noiseReject))) < VI_SUCCESS) return status;
    // The filter or coupling command goes last; coupling 3 sends TRIG:FILT:LPAS 1 and no
    // TRIG:COUP.
    return vqd4k18::write_coupling(vi, vqd4k18::kTriggerCoupling, coupling);
}

}  // namespace

ViStatus vqd4k18_setGeneralTrigger(ViSession instrSession, ViInt16 channel, ViBoolean slope, ViInt16 coupling,
                                   ViBoolean noiseReject, ViInt16 type, ViReal64 level, ViReal64 hold) {
    return vqd4k18::guarded_session(instrSession, [&] {
        const bool line = channel == kLineSource;
        if (vqd4k18_invalidViInt16Range(channel, 0, kLineSource)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViBooleanRange(slope)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViInt16Range(coupling, 0, vqd4k18::kLastCoupling)) return VI_ERROR_PARAMETER4;
        if (vqd4k18_invalidViBooleanRange(noiseReject)) return VI_ERROR_PARAMETER5;
        // This range also guards the index into the two mode tables and the value stored in
        // TrigMode.
        if (vqd4k18_invalidViInt16Range(type, vqd4k18::kTrigModeContinuous, vqd4k18::kTrigModeSingle))
            return VI_ERROR_PARAMETER6;
        // The line has its own, much narrower limits. A level of 0.5 passes for channel 0 but
        // gives VI_ERROR_PARAMETER7 for channel 4, although a line trigger never sends the level.
        if (line ? vqd4k18_invalidViReal64Range(level, kLineLevelMin, kLineLevelMax)
                 : vqd4k18_invalidViReal64Range(level, kLevelMin, kLevelMax))
            return VI_ERROR_PARAMETER7;
        if (vqd4k18_invalidViReal64Range(hold, kHoldMin, kHoldMax)) return VI_ERROR_PARAMETER8;

        ViStatus status = write_command(instrSession, "TRIG:SEQ1:SLOP %s\r", vqd4k18::kSlopeKeywords[slope]);
        if (status < VI_SUCCESS) return status;
        // A failure here or in the slope write returns before TrigMode is stored, so the previous
        // mode still holds for the other triggers.
        if (!line && (status = write_signal_settings(instrSession, coupling, noiseReject, level, hold)) < VI_SUCCESS)
            return status;

        // The new mode holds from here on, even when its own write fails.
        vqd4k18::TrigMode.store(type);
        const auto mode = static_cast<std::size_t>(type);
        // Channel 2 with type 1 sends the continuous EDGE command, TRIG:SOUR INT3 and
        // TRIG:SEQ1:ATRIG 1 in one write; channel 4 with type 2 sends just :INIT:NAME LINE. The
        // line must not reach kSourceKeywords, which ends at index 3.
        status = line ? write_command(instrSession, "%s", kLineModeCommands[mode])
                      : write_command(instrSession, kEdgeModeTemplates[mode],
                                      kSourceKeywords[static_cast<std::size_t>(channel)]);
        if (status < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}
