// Loading a trace file of the instrument's file store into one of its trace memories.
#include "transfer/transfer.h"

namespace {

// Loads a stored file into trace memory 1 to 4: the arguments are checked, the name is looked up
// in the instrument's catalogue, and the load command goes out only when the name is there.
constexpr char kLoadTrace[] = "MMEM:LOAD:TRAC TRACE%hd,\"%s\"\r";

}  // namespace

ViStatus vqd4k18_writeFileToMem(ViSession instrSession, ViString filename, ViInt16 memory) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded_session(instrSession, [&] {
        // Checked ahead of the name, so memory 5 with a null filename gives VI_ERROR_PARAMETER3.
        if (vqd4k18_invalidViInt16Range(memory, 1, 4)) return VI_ERROR_PARAMETER3;
        if (!filename || vqd4k18_invalidFilename(filename, 1, ".TRC") || !vqd4k18::quotable_name(filename))
            return VI_ERROR_PARAMETER2;
        bool present = false;
        ViStatus status = catalog_contains(instrSession, reception_buffer(Buffer::file_to_memory), filename, &present);
        if (status < VI_SUCCESS) return status;
        if (!present) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
        if ((status = viPrintf(instrSession, const_cast<ViString>(kLoadTrace), memory, filename)) < VI_SUCCESS)
            return status;
        return vqd4k18_instrStatus(instrSession);
    });
}
