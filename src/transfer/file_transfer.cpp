// Copying one file between the computer and the instrument's file store.
#include "transfer/files.h"
#include "transfer/transfer.h"

#include "platform/atomic_file.h"
#include "platform/runtime.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vqd4k18::transfer {

namespace {

constexpr char kFileQuery[] = "MMEM:DATA? \"%s\"\r";
// A plain file gets a block header built from its size; a trace or setup file brings its own.
constexpr char kPlainFileHead[] = "MMEM:DATA \"%s\", #%d%d";
constexpr char kBlockFileHead[] = "MMEM:DATA \"%s\",";
constexpr double kAfterFileSentSeconds = 1.5;
// Enough of a file to hold any block header.
constexpr std::size_t kBlockPrefix = 11;

int decimal_digits(std::uint64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

ViStatus copy_to_instrument(ViSession vi, const char *path, const char *name, ViBoolean overwrite) {
    std::uint64_t size = 0;
    if (!rt::file_size(path, &size)) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
    const bool block_file = keeps_block_header(name);

    // Everything that can refuse the file does so before anything is sent: a head that does not
    // fit a command buffer, a command larger than the reception buffer it is assembled in, and a
    // trace or setup file that is not exactly one block, whose bytes past the block's end would
    // reach the instrument as commands of their own.
    char head[kCommandBufferSize];
    std::size_t head_len = 0;
    if (size >= kReceptionBufferSize) return VQD4K18_ERROR_FILE_CONTENT_INVALID;
    const bool head_fits = block_file ? rt::format(head, sizeof head, &head_len, kBlockFileHead, name)
                                      : rt::format(head, sizeof head, &head_len, kPlainFileHead, name,
                                                   decimal_digits(size), static_cast<int>(size));
    if (!head_fits) return VI_ERROR_PARAMETER2;
    if (head_len + size + 1 > kReceptionBufferSize) return VQD4K18_ERROR_FILE_CONTENT_INVALID;
    if (block_file) {
        unsigned char prefix[kBlockPrefix];
        std::size_t got = 0;
        if (!rt::read_file_prefix(path, prefix, sizeof prefix, &got)) return VQD4K18_ERROR_FILE_OPEN;
        BlockHeader header;
        if (parse_block_header(prefix, got, false, &header) != HeaderResult::ok ||
            header.data_at() + header.length != size)
            return VQD4K18_ERROR_FILE_CONTENT_INVALID;
    }

    AcquisitionPause pause(vi);
    unsigned char *const buffer = reception_buffer(Buffer::file_transfer);
    ViStatus status = clear_instrument_name(vi, buffer, name, overwrite);
    if (status < VI_SUCCESS) return status;
    std::memcpy(buffer, head, head_len);
    std::size_t got = 0;
    if (!rt::read_file_prefix(path, buffer + head_len, size, &got) || got != size) return VQD4K18_ERROR_FILE_OPEN;
    buffer[head_len + size] = '\r';
    ViUInt32 written = 0;
    status = viWrite(vi, buffer, static_cast<ViUInt32>(head_len + size + 1), &written);
    if (status < VI_SUCCESS) return status;
    rt::delay(kAfterFileSentSeconds);
    pause.resume();
    return vqd4k18_instrStatus(vi);
}

}  // namespace

bool keeps_block_header(const char *name) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(name);
    const std::size_t len = std::strlen(name);
    return rt::find_pattern(bytes, len, "TRC", true) >= 0 || rt::find_pattern(bytes, len, "CFG", true) >= 0;
}

ViStatus copy_from_instrument(ViSession vi, const char *instrument_name, const char *computer_path,
                              ViBoolean overwrite) {
    unsigned char *const buffer = reception_buffer(Buffer::file_transfer);
    bool present = false;
    ViStatus status = catalog_contains(vi, buffer, instrument_name, &present);
    if (status < VI_SUCCESS) return status;
    if (!present) return VQD4K18_ERROR_FILE_NOT_AVAILABLE;
    std::uint64_t existing = 0;
    if (!overwrite && rt::file_size(computer_path, &existing)) return VQD4K18_ERROR_FILENAME_USED;

    std::size_t received = 0;
    status = query_block_answer(vi, transfer_timeout_ms(), BlockAnswer::file, buffer, &received, [&] {
        return viPrintf(vi, const_cast<ViString>(kFileQuery), instrument_name);
    });
    if (status < VI_SUCCESS) return status;

    // The file is the block alone: the bytes that close the answer are never part of it.
    BlockHeader header;
    const std::size_t end = whole_block_size(buffer, received, &header);
    if (end == 0) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    const std::size_t skip = keeps_block_header(instrument_name) ? 0 : header.data_at();
    // Not overwriting is decided again as the file takes its place: one made meanwhile is kept.
    if (!rt::write_file_atomic(computer_path, buffer + skip, end - skip, overwrite == VI_TRUE))
        return errno == EEXIST ? VQD4K18_ERROR_FILENAME_USED : VQD4K18_ERROR_FILE_WRITE;
    return vqd4k18_instrStatus(vi);
}

}  // namespace vqd4k18::transfer

ViStatus vqd4k18_fileTransfer(ViSession instrSession, ViString filename, ViInt16 srcDrive, ViBoolean overwrite) {
    using namespace vqd4k18::transfer;
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(srcDrive, 0, 1)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(overwrite)) return VI_ERROR_PARAMETER4;
        if (!filename) return VI_ERROR_PARAMETER2;
        // To the instrument the file keeps only its bare name; every check concerns that name.
        const char *const instrument_name = srcDrive == 0 ? vqd4k18::rt::path_name_part(filename) : filename;
        if (vqd4k18::name_too_long(instrument_name) || !vqd4k18::quotable_name(instrument_name)) return VI_ERROR_PARAMETER2;
        // From the instrument, the name is also the computer path written.
        if (srcDrive == 1 && !vqd4k18::bare_name(instrument_name)) return VI_ERROR_PARAMETER2;
        if (srcDrive == 0) return copy_to_instrument(instrSession, filename, instrument_name, overwrite);
        return copy_from_instrument(instrSession, filename, filename, overwrite);
    });
}
