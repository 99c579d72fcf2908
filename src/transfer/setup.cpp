// Saving and recalling the instrument's setup, in its file store or on the computer.
#include "transfer/files.h"
#include "transfer/transfer.h"

#include "platform/atomic_file.h"
#include "platform/runtime.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vqd4k18::transfer {

namespace {

constexpr char kStoreState[] = "MMEM:STORE:STATE \"%s\"\r";
constexpr char kLoadState[] = "MMEM:LOAD:STATE \"%s\"\r";
constexpr char kSetupQuery[] = "SYST:SET?\r";
constexpr char kSetupCommandHead[] = "SYST:SET ";
constexpr double kAfterRecallSeconds = 0.5;
constexpr std::size_t kSetupFilePrefix = 20;

// A recall from the computer is assembled here: the head, the file's block and a carriage
// return, with room for the NUL that would end it as text.
constexpr std::size_t kRecallBufferSize = 2000;
constexpr std::size_t kRecallHeadLen = sizeof kSetupCommandHead - 1;
constexpr std::size_t kLargestRecalledBlock = kRecallBufferSize - kRecallHeadLen - 2;
thread_local unsigned char recall_buffer[kRecallBufferSize];

ViStatus save_to_instrument(ViSession vi, const char *name, ViBoolean overwrite) {
    ViStatus status = clear_instrument_name(vi, reception_buffer(Buffer::setup), name, overwrite);
    if (status < VI_SUCCESS) return status;
    if ((status = viPrintf(vi, const_cast<ViString>(kStoreState), name)) < VI_SUCCESS) return status;
    return vqd4k18_instrStatus(vi);
}

ViStatus save_to_computer(ViSession vi, const char *path, ViBoolean overwrite) {
    std::uint64_t existing = 0;
    if (!overwrite && rt::file_size(path, &existing)) return VQD4K18_ERROR_FILENAME_USED;
    unsigned char *const buffer = reception_buffer(Buffer::setup);
    std::size_t received = 0;
    // A setup query keeps the session's time-out.
    const ViStatus status = query_block_answer(vi, 0, BlockAnswer::setup, buffer, &received,
                                               [&] { return viPrintf(vi, const_cast<ViString>(kSetupQuery)); });
    if (status < VI_SUCCESS) return status;
    // The file is the block with its header, without the bytes that close the answer.
    BlockHeader header;
    const std::size_t block = whole_block_size(buffer, received, &header);
    if (block == 0) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    if (!rt::write_file_atomic(path, buffer, block, overwrite == VI_TRUE))
        return errno == EEXIST ? VQD4K18_ERROR_FILENAME_USED : VQD4K18_ERROR_FILE_WRITE;
    return vqd4k18_instrStatus(vi);
}

ViStatus recall_from_instrument(ViSession vi, const char *name) {
    bool present = false;
    ViStatus status = catalog_contains(vi, reception_buffer(Buffer::setup), name, &present);
    if (status < VI_SUCCESS) return status;
    if (!present) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
    if ((status = viPrintf(vi, const_cast<ViString>(kLoadState), name)) < VI_SUCCESS) return status;
    rt::delay(kAfterRecallSeconds);
    return vqd4k18_instrStatus(vi);
}

// The file is sent back with the header it really has; a file whose block is malformed, cut
// short or too large for the recall buffer is refused before anything is sent.
ViStatus recall_from_computer(ViSession vi, const char *path) {
    std::uint64_t size = 0;
    if (!rt::file_size(path, &size)) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
    unsigned char *const prefix = reception_buffer(Buffer::setup);
    std::size_t got = 0;
    if (!rt::read_file_prefix(path, prefix, kSetupFilePrefix, &got)) return VQD4K18_ERROR_FILE_OPEN;
    BlockHeader header;
    if (parse_block_header(prefix, got, false, &header) != HeaderResult::ok ||
        header.length > kLargestRecalledBlock - header.data_at())
        return VQD4K18_ERROR_FILE_CONTENT_INVALID;
    const std::size_t block = header.data_at() + header.length;

    std::memcpy(recall_buffer, kSetupCommandHead, kRecallHeadLen);
    if (!rt::read_file_prefix(path, recall_buffer + kRecallHeadLen, block, &got)) return VQD4K18_ERROR_FILE_OPEN;
    if (got != block) return VQD4K18_ERROR_FILE_CONTENT_INVALID;
    recall_buffer[kRecallHeadLen + block] = '\r';
    ViUInt32 written = 0;
    const ViStatus status = viWrite(vi, recall_buffer, static_cast<ViUInt32>(kRecallHeadLen + block + 1), &written);
    if (status < VI_SUCCESS) return status;
    rt::delay(kAfterRecallSeconds);
    return vqd4k18_instrStatus(vi);
}

}  // namespace

}  // namespace vqd4k18::transfer

ViStatus vqd4k18_saveSetup(ViSession instrSession, ViBoolean mode, ViInt16 drive, ViString filename,
                           ViBoolean overwrite) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViBooleanRange(mode)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(drive, 0, 1)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(overwrite)) return VI_ERROR_PARAMETER5;
        if (!filename || vqd4k18_invalidFilename(filename, drive, ".CFG")) return VI_ERROR_PARAMETER4;
        if (drive == 1 && !vqd4k18::quotable_name(filename)) return VI_ERROR_PARAMETER4;
        const bool save = mode == 1;
        if (drive == 1)
            return save ? save_to_instrument(instrSession, filename, overwrite)
                        : recall_from_instrument(instrSession, filename);
        return save ? save_to_computer(instrSession, filename, overwrite) : recall_from_computer(instrSession, filename);
    });
}
