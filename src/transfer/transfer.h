// Procedures shared by the waveform and file operations, and where each is defined:
//   shared.cpp      the transfer time-out, reception buffers, the channel-active check, the
//                   catalog check, the overwrite rule on the instrument, the acquisition pause
//   block_read.cpp  binary transfer mode, block headers and block reads
//   decoder.cpp     the trace decoder (vqd4k18_makeDataReadable); its inner loop in
//                   sample_conversion.h
// The file-name rules are in core/names.h; what only the file operations share is in files.h.
#pragma once

#include "core/driver.h"
#include "core/names.h"

#include <cstddef>

namespace vqd4k18::transfer {

constexpr std::size_t kReceptionBufferSize = 200300;

// The time-out the block transfers raise a session's to (core/driver.h).
using vqd4k18::kTransferTimeoutMs;
using vqd4k18::set_transfer_timeout_ms;
using vqd4k18::transfer_timeout_ms;

// Each operation has its own reception buffer, reserved once for the life of the thread, so
// calls on different sessions from different threads never share one.
enum class Buffer { read_channel, read_file, setup, file_to_memory, channel_to_file, file_transfer, count };
unsigned char *reception_buffer(Buffer which);

// The channel-active check of the trace operations: ":DISP:TRAC:STAT<n>?" with the input number
// source + 1, the answer read into buffer. VQD4K18_ERROR_CHANNEL_NOT_ACTIVE unless it is 1.
ViStatus check_channel_active(ViSession vi, unsigned char *buffer, ViInt16 source);

// Is `name` in the instrument's file store? Sends "MMEM:CAT?\r" and reads the listing into
// buffer; whole names only, ignoring case.
ViStatus catalog_contains(ViSession vi, unsigned char *buffer, const char *name, bool *present);

// The overwrite rule on the instrument: an existing name is VQD4K18_ERROR_FILENAME_USED with
// overwrite 0 and is deleted ("MMEM:DEL") with overwrite 1.
ViStatus clear_instrument_name(ViSession vi, unsigned char *buffer, const char *name, ViBoolean overwrite);

// A binary transfer on a session: raises the time-out (when timeout_ms is not 0) and, on a byte
// stream (a serial line's end-of-read mode, a raw socket's termination character), switches off
// what ends a normal answer, so a 0x0D byte in the data does not end a read. Both come back when
// the transfer ends, on every path.
class BinaryTransfer {
public:
    BinaryTransfer(ViSession vi, ViUInt32 timeout_ms);
    BinaryTransfer(const BinaryTransfer &) = delete;
    BinaryTransfer &operator=(const BinaryTransfer &) = delete;
    ~BinaryTransfer();

    ViStatus status() const { return status_; }  // of the settings made at the start
    // A stream without END of its own: a block is read by the counts its header gives.
    bool stream() const { return serial_ || socket_; }
    ViStatus end();  // puts the settings back now; the status of doing so

private:
    ViSession vi_;
    bool serial_ = false;
    bool socket_ = false;
    bool timeout_changed_ = false;
    bool end_in_changed_ = false;
    bool termchar_changed_ = false;
    ViUInt32 previous_timeout_ = 0;
    ViUInt16 previous_end_in_ = 0;
    ViBoolean previous_termchar_enabled_ = VI_FALSE;
    ViStatus status_ = VI_SUCCESS;
};

// How an answer holding one definite-length block (IEEE 488.2 8.7.9) is read.
enum class BlockAnswer {
    trace,       // first '#' within the first 200 bytes; the block and 5 trailing bytes
    trace_file,  // first '#' within the first 200 bytes, block taken from offset 0; 2 trailing
    setup,       // '#' at offset 0; 2 trailing bytes
    file,        // '#' at offset 0, header read first (small files); 2 trailing bytes
};

// The header of a definite-length block at the start of bytes[0..count): '#' at offset 0, or the
// first '#' when hash_anywhere. The distinct faults let a reader tell a header it has not yet
// wholly received (incomplete) from one that is wrong.
enum class HeaderResult { ok, incomplete, missing_hash, bad_digit_count, bad_length };
struct BlockHeader {
    std::size_t hash_at = 0;
    std::size_t digits = 0;  // nd, 1..9
    std::size_t length = 0;  // len
    std::size_t data_at() const { return hash_at + 2 + digits; }
};
HeaderResult parse_block_header(const unsigned char *bytes, std::size_t count, bool hash_anywhere,
                                BlockHeader *header);

// Reads such an answer into buffer[kReceptionBufferSize]: over a stream (serial line, raw socket)
// in exact-length reads, otherwise in one read of up to the buffer's size. *received is the byte count; a header
// without '#' or digits, a block larger than the buffer or an answer cut short gives
// VQD4K18_ERROR_INTERPRETING_RESPONSE (or the VISA status of the failed read). After a malformed
// block the rest of the answer is discarded, so the next read gets the next answer.
ViStatus read_block_answer(ViSession vi, bool stream, BlockAnswer kind, unsigned char *buffer,
                           std::size_t *received);

// A query whose answer is one block: binary transfer mode (time-out raised to timeout_ms when
// not 0) around sending the query (a callable returning its VISA status) and reading the answer,
// the session's settings put back afterwards.
template <typename Query>
ViStatus query_block_answer(ViSession vi, ViUInt32 timeout_ms, BlockAnswer kind, unsigned char *buffer,
                            std::size_t *received, Query query) {
    BinaryTransfer binary(vi, timeout_ms);
    ViStatus status = binary.status();
    if (status < VI_SUCCESS) return status;
    if ((status = query()) < VI_SUCCESS) return status;
    if ((status = read_block_answer(vi, binary.stream(), kind, buffer, received)) < VI_SUCCESS) return status;
    return binary.end();
}

// The bytes of the block at the start of an answer of `received` bytes, header included; 0 when
// the answer holds no whole block there.
std::size_t whole_block_size(const unsigned char *buffer, std::size_t received, BlockHeader *header);

// Stops a running acquisition for the length of a file operation; resume() restarts it.
class AcquisitionPause {
public:
    explicit AcquisitionPause(ViSession vi);
    void resume();  // only after the operation succeeded

private:
    ViSession vi_;
    bool was_running_ = false;
};

}  // namespace vqd4k18::transfer

// Decodes one trace record of `received` bytes into volts.
ViStatus vqd4k18_makeDataReadable(const unsigned char *buffer, std::size_t received, ViReal64 waveformArray[],
                                  ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement);
