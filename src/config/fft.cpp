// The FFT: on or off, its window and its scale.
#include "core/driver.h"

#include <iterator>

namespace {

using vqd4k18::write_command;

constexpr const char *kWindows[] = {"RECT", "HAMM", "HANN", "BLAC"};
static_assert(std::size(kWindows) == 4, "windows 0..3");
constexpr const char *kScales[] = {"LIN", "LOG"};
static_assert(std::size(kScales) == 2, "scales 0..1");

constexpr char kCalculation[] = "CALC:TRAN:FREQ %d\r";
constexpr char kWindow[] = "CALC:TRAN:FREQ:WIND %s\r";
constexpr char kScale[] = "DISP:TRAC:Y:SPAC %s\r";

}  // namespace

ViStatus vqd4k18_FFT(ViSession instrSession, ViBoolean fftvalid, ViInt16 calculate, ViBoolean scale) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViBooleanRange(fftvalid)) return VI_ERROR_PARAMETER2;
        // Only the four windows of the table: 4 and 5 would send a scale keyword as a window.
        if (vqd4k18_invalidViInt16Range(calculate, 0, std::size(kWindows) - 1)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(scale)) return VI_ERROR_PARAMETER4;

        // Window and scale go also when the calculation is off, ready for when it is switched on.
        ViStatus status;
        if ((status = write_command(instrSession, kCalculation, fftvalid)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kWindow, kWindows[calculate])) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kScale, kScales[scale])) < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}
