// The one-call acquisition: a channel, the timebase and an edge trigger configured with fixed
// settings, an acquisition started and the channel's trace read into volts.
#include "core/driver.h"

#include "vqd4k18.h"

namespace {

// Runs a complete measurement with one call: it checks the arguments, sets up channel, timebase
// and trigger, starts an acquisition and reads the trace back. The constants are the settings the
// caller cannot choose. The steps run in that order inside guarded_session, and the first error
// status ends the sequence, with the settings already made left in place.
constexpr ViBoolean kTraceShown = 1;
constexpr ViInt16 kProbeTimesOne = 1;
constexpr ViReal64 kNoOffset = 0.0;
constexpr ViReal64 kFullBandwidth = 0.0;
constexpr ViReal64 kPretrigger = -250.0;  // in the unit of the chosen timebase
constexpr ViBoolean kRisingEdge = 1;
constexpr ViInt16 kTriggerCouplingAC = 0;
constexpr ViBoolean kNoiseRejectOff = 0;
constexpr ViInt16 kContinuousAutoTrigger = 1;
constexpr ViReal64 kTriggerLevelVolts = 0.0;
constexpr ViReal64 kSmallestHoldOffSeconds = 4e-8;
constexpr ViBoolean kStart = 1;

}  // namespace

ViStatus vqd4k18_example(ViSession instrSession, ViInt16 channel, ViInt16 timebase, ViInt16 voltageRange,
                         ViInt16 coupling, ViReal64 data[], ViInt32 *numberOfSamples, ViReal64 *XStart,
                         ViReal64 *XIncrement) {
    return vqd4k18::guarded_session(instrSession, [&] {
        // All four checks come before the first instrument call, so a bad argument changes no
        // setting. The error numbers count instrSession as parameter 1.
        if (vqd4k18_invalidViInt16Range(channel, 0, 1)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(timebase, 0, 33)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViInt16Range(voltageRange, 0, 17)) return VI_ERROR_PARAMETER4;
        if (vqd4k18_invalidViInt16Range(coupling, 0, 2)) return VI_ERROR_PARAMETER5;

        // The vertical setup counts channels from 1, while the trigger and the read below take the
        // caller's 0 or 1 unchanged.
        ViStatus status = vqd4k18_verticalSetup(instrSession, static_cast<ViInt16>(channel + 1), kTraceShown,
                                                coupling, kProbeTimesOne, voltageRange, kNoOffset, kFullBandwidth);
        if (status < VI_SUCCESS) return status;
        if ((status = vqd4k18_horizontalSetup(instrSession, timebase, kPretrigger)) < VI_SUCCESS) return status;
        // The trigger source is the channel that is read back.
        status = vqd4k18_setGeneralTrigger(instrSession, channel, kRisingEdge, kTriggerCouplingAC, kNoiseRejectOff,
                                           kContinuousAutoTrigger, kTriggerLevelVolts, kSmallestHoldOffSeconds);
        if (status < VI_SUCCESS) return status;
        if ((status = vqd4k18_runAcquisition(instrSession, kStart)) < VI_SUCCESS) return status;
        return vqd4k18_readChToArr(instrSession, channel, data, numberOfSamples, XStart, XIncrement);
    });
}
