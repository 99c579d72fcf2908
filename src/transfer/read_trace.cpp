// A channel's trace, or a trace file of the computer or the instrument, read into volts.
#include "transfer/transfer.h"

#include "platform/runtime.h"

#include <cstdint>

namespace {

using namespace vqd4k18::transfer;

// The two values are also passed as the lowest and highest accepted drive in the range check of
// vqd4k18_readFileToArr, so a value added outside them would be refused there.
enum Drive : ViInt16 { kComputer = 0, kInstrument = 1 };

// Both read functions end here. A decoding error is returned at once, without asking the
// instrument; otherwise the instrument's own status becomes the result, so a positive decoding
// status is not passed on. An error returned here can therefore follow a decode that succeeded.
ViStatus decode_and_check(ViSession vi, const unsigned char *buffer, std::size_t received, ViReal64 waveformArray[],
                          ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement) {
    const ViStatus status =
        vqd4k18_makeDataReadable(buffer, received, waveformArray, numberOfSamples, XStart, XIncrement);
    if (status < VI_SUCCESS) return status;
    return vqd4k18_instrStatus(vi);
}

}  // namespace

// Arguments are checked in order before anything is sent, and each failure returns the code of its
// own position. The channel must then prove active before its trace is asked for, so an inactive
// one ends with the error of check_channel_active instead of a trace query.
ViStatus vqd4k18_readChToArr(ViSession instrSession, ViInt16 source, ViReal64 waveformArray[],
                             ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(source, 0, 1)) return VI_ERROR_PARAMETER2;
        if (!waveformArray) return VI_ERROR_PARAMETER3;
        if (!numberOfSamples) return VI_ERROR_PARAMETER4;
        if (!XStart) return VI_ERROR_PARAMETER5;
        if (!XIncrement) return VI_ERROR_PARAMETER6;
        unsigned char *buffer = reception_buffer(Buffer::read_channel);
        // The state answer and the trace share this buffer; the check has finished with its answer
        // before the trace overwrites it.
        ViStatus status = check_channel_active(instrSession, buffer, source);
        if (status < VI_SUCCESS) return status;

        std::size_t received = 0;
        status = query_block_answer(instrSession, transfer_timeout_ms(), BlockAnswer::trace, buffer, &received, [&] {
            // Sources count from 0 and the instrument's inputs from 1, so source 0 sends "TRAC?
            // INT1". The cast brings the int sum back to the 16-bit type that %hd names.
            return viPrintf(instrSession, const_cast<ViString>("TRAC? INT%hd\r"), static_cast<ViInt16>(source + 1));
        });
        if (status < VI_SUCCESS) return status;
        return decode_and_check(instrSession, buffer, received, waveformArray, numberOfSamples, XStart, XIncrement);
    });
}

// Either drive leaves the file's bytes in the same buffer and their number in received, so one
// decoding step serves both. Only the way the bytes arrive differs: a query to the instrument or a
// read from disk.
ViStatus vqd4k18_readFileToArr(ViSession instrSession, ViInt16 drive, ViString filename, ViReal64 waveformArray[],
                               ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(drive, kComputer, kInstrument)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidFilename(filename, drive, ".TRC")) return VI_ERROR_PARAMETER3;
        // Only an instrument name is placed between quotes in a command; a computer path never
        // reaches the instrument, so it is not held to this rule.
        if (drive == kInstrument && !vqd4k18::quotable_name(filename)) return VI_ERROR_PARAMETER3;
        if (!waveformArray) return VI_ERROR_PARAMETER4;
        if (!numberOfSamples) return VI_ERROR_PARAMETER5;
        if (!XStart) return VI_ERROR_PARAMETER6;
        if (!XIncrement) return VI_ERROR_PARAMETER7;
        unsigned char *buffer = reception_buffer(Buffer::read_file);
        std::size_t received = 0;

        if (drive == kInstrument) {
            bool present = false;
            // The listing is read into the buffer that later takes the file, which works because
            // only the present flag is needed from it.
            ViStatus status = catalog_contains(instrSession, buffer, filename, &present);
            if (status < VI_SUCCESS) return status;
            if (!present) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
            status = query_block_answer(instrSession, transfer_timeout_ms(), BlockAnswer::trace_file, buffer, &received, [&] {
                return viPrintf(instrSession, const_cast<ViString>("MMEM:DATA? \"%s\"\r"), filename);
            });
            if (status < VI_SUCCESS) return status;
        } else {
            std::uint64_t size = 0;
            // The size itself is not used: this call only gives an unavailable file a different
            // error from one that cannot be read.
            if (!vqd4k18::rt::file_size(filename, &size)) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
            if (!vqd4k18::rt::read_file_prefix(filename, buffer, kReceptionBufferSize, &received))
                return VQD4K18_ERROR_FILE_OPEN;
        }
        // Even a file read from the computer ends with the instrument status check, so the session
        // is used on both paths.
        return decode_and_check(instrSession, buffer, received, waveformArray, numberOfSamples, XStart, XIncrement);
    });
}
