// The instrument status check that ends most operations: the standard event status register.
#include "core/driver.h"
#include "platform/runtime.h"

namespace {

// IEEE 488.2 standard event status register: bit 4 execution error, bit 5 command error.
constexpr unsigned kExecutionOrCommandError = 0x30;
constexpr ViUInt32 kStatusAnswerSize = 50;

}  // namespace

ViStatus vqd4k18_instrStatus(ViSession instrSession) {
    ViStatus status = viPrintf(instrSession, const_cast<ViString>("*ESR?\r"));
    if (status < VI_SUCCESS) return status;
    unsigned char answer[kStatusAnswerSize];
    ViUInt32 got = 0;
    status = vqd4k18::read_whole_answer(instrSession, answer, sizeof answer, &got);
    if (status < VI_SUCCESS) return status;
    ViInt32 value = 0;
    if (!vqd4k18::rt::scan_int(reinterpret_cast<const char *>(answer), got, &value))
        return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    const auto reg = static_cast<ViUInt8>(value);
    if (reg & kExecutionOrCommandError) return VQD4K18_ERROR_INSTRUMENT;
    return status;
}
