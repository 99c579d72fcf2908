// Storing the trace of an input channel as a trace file, on the instrument or on the computer.
#include "transfer/files.h"
#include "transfer/transfer.h"

#include "platform/runtime.h"

#include <cstdint>

namespace vqd4k18::transfer {

namespace {

constexpr char kStoreTrace[] = "MMEM:STOR:TRAC INT%hd,\"%s\"\r";
constexpr char kDeleteFile[] = "MMEM:DEL \"%s\"\r";
// The instrument writes a trace only into its own store; a copy for the computer is made there
// under this name first.
constexpr char kTemporaryName[] = "___tmp__.trc";

ViStatus store_trace(ViSession vi, ViInt16 input, const char *name) {
    return viPrintf(vi, const_cast<ViString>(kStoreTrace), input, name);
}

// The copy replaces an existing computer file only once it is complete, so a failure keeps the
// old file and leaves nothing behind.
ViStatus store_on_computer(ViSession vi, ViInt16 input, const char *path, ViBoolean overwrite) {
    std::uint64_t existing = 0;
    if (!overwrite && rt::file_size(path, &existing)) return VQD4K18_ERROR_FILENAME_USED;
    ViStatus status = store_trace(vi, input, kTemporaryName);
    if (status < VI_SUCCESS) return status;
    if ((status = copy_from_instrument(vi, kTemporaryName, path, overwrite)) < VI_SUCCESS) return status;
    return viPrintf(vi, const_cast<ViString>(kDeleteFile), kTemporaryName);
}

ViStatus store_on_instrument(ViSession vi, ViInt16 input, const char *name, ViBoolean overwrite) {
    const ViStatus status = clear_instrument_name(vi, reception_buffer(Buffer::channel_to_file), name, overwrite);
    if (status < VI_SUCCESS) return status;
    return store_trace(vi, input, name);
}

}  // namespace

}  // namespace vqd4k18::transfer

ViStatus vqd4k18_readChToFile(ViSession instrSession, ViInt16 channel, ViInt16 drive, ViString filename,
                              ViBoolean overwrite) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(channel, 0, 1)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(drive, 0, 1)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(overwrite)) return VI_ERROR_PARAMETER5;
        ViStatus status = check_channel_active(instrSession, reception_buffer(Buffer::channel_to_file), channel);
        if (status < VI_SUCCESS) return status;
        if (!filename || vqd4k18_invalidFilename(filename, drive, ".TRC")) return VI_ERROR_PARAMETER4;
        if (drive == 1 && !vqd4k18::quotable_name(filename)) return VI_ERROR_PARAMETER4;

        const ViInt16 input = static_cast<ViInt16>(channel + 1);
        AcquisitionPause pause(instrSession);
        status = drive == 1 ? store_on_instrument(instrSession, input, filename, overwrite)
                            : store_on_computer(instrSession, input, filename, overwrite);
        if (status < VI_SUCCESS) return status;
        pause.resume();
        return vqd4k18_instrStatus(instrSession);
    });
}
