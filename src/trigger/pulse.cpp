// The pulse-width trigger.
#include "core/driver.h"
#include "trigger/trigger_mode.h"

namespace {

// Sets the trigger that compares a pulse's width with a given time. The selection follows the mode
// held in TrigMode, so in automatic mode just the comparison and the width are sent.
constexpr std::array<const char *, 3> kComparisonKeywords{"EQU", "SUP", "INF"};  // equal, greater, less
constexpr ViInt16 kLastComparison = kComparisonKeywords.size() - 1;
constexpr ViReal64 kPulseMin = 1e-8;
constexpr ViReal64 kPulseMax = 10.5;

}  // namespace

ViStatus vqd4k18_setPulsTrigger(ViSession instrSession, ViInt16 pulsType, ViReal64 pulse) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(pulsType, 0, kLastComparison)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViReal64Range(pulse, kPulseMin, kPulseMax)) return VI_ERROR_PARAMETER3;

        // Unlike the other triggers, the pulse trigger selects its type before its settings.
        ViStatus status = vqd4k18::select_trigger_type(instrSession, vqd4k18::TriggerType::pulse,
                                                       vqd4k18::RunStateQuery::written);
        // A failed selection ends the call before any setting is sent, whereas a setting that
        // fails later leaves the type already selected.
        if (status < VI_SUCCESS) return status;
        status = viPrintf(instrSession, const_cast<ViString>("TRIG:TYP %s\r"),
                          kComparisonKeywords[static_cast<std::size_t>(pulsType)]);
        if (status < VI_SUCCESS) return status;
        // With %.15g a width of 0.000002 goes out as 2e-06, so short times keep their digits.
        if ((status = vqd4k18::write_command(instrSession, "TRIG:SEQ2:DEL %.15g\r", pulse)) < VI_SUCCESS)
            return status;
        return vqd4k18_instrStatus(instrSession);
    });
}
