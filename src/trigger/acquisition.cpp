// Starting and stopping the acquisition, and the instrument's automatic setup.
#include "core/driver.h"

namespace {

constexpr char kRunState[] = "TRIG:RUN:STAT %d\r";
constexpr char kAutoset[] = "AUTOS:EXE\r";

}  // namespace

ViStatus vqd4k18_runAcquisition(ViSession instrSession, ViBoolean run) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViBooleanRange(run)) return VI_ERROR_PARAMETER2;
        const ViStatus status = vqd4k18::write_command(instrSession, kRunState, run);
        if (status < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}

ViStatus vqd4k18_runAutoset(ViSession instrSession) {
    return vqd4k18::guarded_session(instrSession, [&] {
        // No wait of its own: the call ends when the status check has its answer.
        const ViStatus status = vqd4k18::write_command(instrSession, kAutoset);
        if (status < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}
