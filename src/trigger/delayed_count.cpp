// The two-stage triggers armed by an auxiliary source: after a delay, or after a count of events.
#include "core/driver.h"
#include "trigger/coupling.h"
#include "trigger/trigger_mode.h"

namespace {

using vqd4k18::write_command;

// Sets up a trigger that an auxiliary input arms and that then waits for a delay or a number of
// events. Both entry points run set_armed_trigger inside guarded_session and differ in the trigger
// type, the seventh parameter and the command that carries it. Parameters 2 to 8 are checked
// before the first trigger command, so a refused value changes no setting. A write that fails
// midway ends the sequence, and the commands already sent are not undone here.
constexpr ViInt16 kFirstAuxiliarySource = 1;
constexpr ViInt16 kLastAuxiliarySource = 2;
constexpr ViInt16 kLastNoiseReject = 3;
constexpr ViReal64 kLevelMin = -800.0;
constexpr ViReal64 kLevelMax = 800.0;
constexpr ViReal64 kDelayMin = 2e-8;
constexpr ViReal64 kDelayMax = 10.5;
constexpr ViInt32 kEventsMin = 3;
constexpr ViInt32 kEventsMax = 16384;
constexpr ViReal64 kHoldMin = 4e-8;
constexpr ViReal64 kHoldMax = 10.5;

// The shared body. The seventh parameter is checked by the caller (its check comes sixth, in
// parameter order) and sent by send_fourth, the fourth command.
template <typename SendFourth>
ViStatus set_armed_trigger(ViSession vi, vqd4k18::TriggerType type, ViInt16 auxi_source, ViBoolean edge,
                           ViInt16 coupling, ViInt16 noiseReject, ViReal64 level, bool seventh_out_of_range,
                           ViReal64 hold, SendFourth send_fourth) {
    // The checks run in parameter order and the first failure decides the result: source 3 with a
    // delay of 20 gives VI_ERROR_PARAMETER2, not 7.
    if (vqd4k18_invalidViInt16Range(auxi_source, kFirstAuxiliarySource, kLastAuxiliarySource))
        return VI_ERROR_PARAMETER2;
    if (vqd4k18_invalidViBooleanRange(edge)) return VI_ERROR_PARAMETER3;
    if (vqd4k18_invalidViInt16Range(coupling, 0, vqd4k18::kLastCoupling)) return VI_ERROR_PARAMETER4;
    if (vqd4k18_invalidViInt16Range(noiseReject, 0, kLastNoiseReject)) return VI_ERROR_PARAMETER5;
    if (vqd4k18_invalidViReal64Range(level, kLevelMin, kLevelMax)) return VI_ERROR_PARAMETER6;
    if (seventh_out_of_range) return VI_ERROR_PARAMETER7;
    if (vqd4k18_invalidViReal64Range(hold, kHoldMin, kHoldMax)) return VI_ERROR_PARAMETER8;

    ViStatus status = viPrintf(vi, const_cast<ViString>("ARM:SOUR INT%hd\r"), auxi_source);
    if (status < VI_SUCCESS) return status;
    // The keyword table has two entries, NEG for 0 and POS for 1, so the Boolean check above must
    // come before this index.
    if ((status = viPrintf(vi, const_cast<ViString>("ARM:SLOP %s\r"), vqd4k18::kSlopeKeywords[edge])) < VI_SUCCESS)
        return status;
    if ((status = viPrintf(vi, const_cast<ViString>("ARM:LEV %lf\r"), level)) < VI_SUCCESS) return status;
    if ((status = send_fourth()) < VI_SUCCESS) return status;
    // Coupling 1 sends ARM:COUP DC and 2 sends ARM:FILT:HPAS 1. Values other than 2 and 3 index a
    // two-entry keyword table there, which makes the range check above a precondition.
    if ((status = vqd4k18::write_coupling(vi, vqd4k18::kArmCoupling, coupling)) < VI_SUCCESS) return status;
    if ((status = write_command(vi, "TRIG:HOLD %.15g\r", hold)) < VI_SUCCESS) return status;
    if ((status = write_command(vi, "TRIG:HYST %d\r", static_cast<int>(noiseReject))) < VI_SUCCESS) return status;
    // The type is selected after its settings. In continuous mode the run state is read back
    // first, and a reported 1 with the delayed type sends INIT:CONT:NAME DEL,1; in automatic mode
    // nothing is sent.
    if ((status = vqd4k18::select_trigger_type(vi, type, vqd4k18::RunStateQuery::printed)) < VI_SUCCESS)
        return status;
    return vqd4k18_instrStatus(vi);
}

}  // namespace

ViStatus vqd4k18_setDelayedTrigger(ViSession instrSession, ViInt16 auxi_source, ViBoolean edge, ViInt16 coupling,
                                   ViInt16 noiseReject, ViReal64 level, ViReal64 delay, ViReal64 hold) {
    return vqd4k18::guarded_session(instrSession, [&] {
        // The delay is tested before the call, but its result waits its turn behind parameters 2
        // to 6.
        return set_armed_trigger(instrSession, vqd4k18::TriggerType::delayed, auxi_source, edge, coupling,
                                 noiseReject, level, vqd4k18_invalidViReal64Range(delay, kDelayMin, kDelayMax),
                                 hold, [&] { return write_command(instrSession, "TRIG:SEQ3:DEL %.15g\r", delay); });
    });
}

ViStatus vqd4k18_setCountTrigger(ViSession instrSession, ViInt16 auxi_source, ViBoolean edge, ViInt16 coupling,
                                 ViInt16 noiseReject, ViReal64 level, ViInt32 events, ViReal64 hold) {
    return vqd4k18::guarded_session(instrSession, [&] {
        return set_armed_trigger(instrSession, vqd4k18::TriggerType::count, auxi_source, edge, coupling,
                                 noiseReject, level, vqd4k18_invalidViInt32Range(events, kEventsMin, kEventsMax),
                                 hold, [&] {
                                     return viPrintf(instrSession, const_cast<ViString>("TRIG:ECO %ld\r"), events);
                                 });
    });
}
