// The video (television) trigger.
#include "core/driver.h"
#include "trigger/trigger_mode.h"

namespace {

// Sets the trigger on a chosen line of a video signal. The four parameters are checked first, then
// four settings are written one by one, and the trigger type is selected in the mode TrigMode
// holds before the final status check. The first failing step ends the call.
constexpr std::array<const char *, 2> kStandardKeywords{"525", "625"};  // lines per frame
constexpr std::array<const char *, 2> kPolarityKeywords{"POS", "NEG"};
// Either standard: whether the line exists in the one chosen is the instrument's to judge.
constexpr ViInt16 kFirstLine = 1;
constexpr ViInt16 kLastLine = 625;
constexpr ViReal64 kHoldMin = 4e-8;
constexpr ViReal64 kHoldMax = 10.5;

}  // namespace

ViStatus vqd4k18_setVideoTrigger(ViSession instrSession, ViBoolean standard, ViBoolean polarity, ViInt16 line,
                                 ViReal64 hold) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViBooleanRange(standard)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViBooleanRange(polarity)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViInt16Range(line, kFirstLine, kLastLine)) return VI_ERROR_PARAMETER4;
        if (vqd4k18_invalidViReal64Range(hold, kHoldMin, kHoldMax)) return VI_ERROR_PARAMETER5;

        // The line goes first and the standard last.
        ViStatus status = viPrintf(instrSession, const_cast<ViString>("TRIG:VID:LINE:SEL %hd\r"), line);
        if (status < VI_SUCCESS) return status;
        // Polarity 0 sends POS and 1 sends NEG, the reverse of the slope keywords of the edge
        // trigger.
        status = viPrintf(instrSession, const_cast<ViString>("TRIG:VID:SSIG %s\r"), kPolarityKeywords[polarity]);
        if (status < VI_SUCCESS) return status;
        if ((status = vqd4k18::write_command(instrSession, "TRIG:HOLD %.15g\r", hold)) < VI_SUCCESS) return status;
        status = vqd4k18::write_command(instrSession, "TRIG:VID:FIEL:FORM:LPFR %s\r", kStandardKeywords[standard]);
        if (status < VI_SUCCESS) return status;
        // In continuous mode this writes a query and reads its answer, so it can also fail on the
        // read; the settings above have been sent by then.
        status = vqd4k18::select_trigger_type(instrSession, vqd4k18::TriggerType::video,
                                              vqd4k18::RunStateQuery::printed);
        if (status < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}
