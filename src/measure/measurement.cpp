// One automatic measurement of a reference trace, read back as a number.
#include "core/driver.h"
#include "measure/reference.h"
#include "platform/runtime.h"

#include <array>
#include <cstddef>

namespace {

using vqd4k18::measure::kLastReference;
using vqd4k18::measure::kReferenceTraces;

// The measurements taken on one trace, indexed by `measure`; the index after them is phase,
// taken between the chosen trace and the other one.
constexpr std::array<const char *, 18> kMeasurements = {
    "MIN",       "MAX",   "PTP",   "LOW",  "HIGH", "AMPL", "AC",  "VOLT", "RISE:OVER",
    "FALL:OVER", "RTIME", "FTIME", "PWID", "NWID", "PER",  "FREQ", "PDUT", "PUL:COUN",
};
constexpr ViInt16 kPhase = static_cast<ViInt16>(kMeasurements.size());

constexpr const char kMeasure[] = "MEAS:%s? %s\r";
constexpr const char kMeasurePhase[] = "MEAS:PHAS? %s,%s\r";
constexpr ViUInt32 kAnswerSize = 512;

}  // namespace

ViStatus vqd4k18_readMeasurement(ViSession instrSession, ViInt16 measure, ViInt16 reference, ViReal64 *reading) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(measure, 0, kPhase)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(reference, 0, kLastReference)) return VI_ERROR_PARAMETER3;
        if (!reading) return VI_ERROR_PARAMETER4;

        ViStatus status = vqd4k18::measure::select_reference(instrSession, reference);
        if (status < VI_SUCCESS) return status;
        const char *trace = kReferenceTraces[static_cast<std::size_t>(reference)];
        if (measure == kPhase) {
            const char *other = kReferenceTraces[static_cast<std::size_t>(kLastReference - reference)];
            status = viPrintf(instrSession, const_cast<ViString>(kMeasurePhase), trace, other);
        } else {
            status = viPrintf(instrSession, const_cast<ViString>(kMeasure),
                              kMeasurements[static_cast<std::size_t>(measure)], trace);
        }
        if (status < VI_SUCCESS) return status;

        unsigned char answer[kAnswerSize];
        ViUInt32 got = 0;
        if ((status = vqd4k18::read_whole_answer(instrSession, answer, sizeof answer, &got)) < VI_SUCCESS) return status;
        const std::size_t length = vqd4k18::rt::length_to_nul(answer, got);
        if (!vqd4k18::rt::scan_real(reinterpret_cast<const char *>(answer), length, reading))
            return VQD4K18_ERROR_INTERPRETING_RESPONSE;
        // An instrument error (a measurement it cannot take) surfaces here, after the reading.
        return vqd4k18_instrStatus(instrSession);
    });
}
