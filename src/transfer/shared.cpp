// What the waveform and file operations share: reception buffers, the channel check, the
// catalog check, the overwrite rule, binary transfer mode and the acquisition pause.
#include "transfer/transfer.h"

#include "platform/runtime.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>

namespace vqd4k18::transfer {

namespace {

constexpr ViUInt32 kChannelStateAnswerSize = 5;


// Characters an instrument file name may hold; anything else bounds a name in a listing.
bool name_character(unsigned char c) {
    // Zero is excluded first because strchr would match it against the string's own terminator and
    // count it as a name character.
    return std::isalnum(c) != 0 || (c != 0 && std::strchr("_-.~!#$%&'()@^{}`", c) != nullptr);
}

bool is_run_state_running(ViSession vi) {
    if (write_literal(vi, "TRIG:RUN:STAT?\r") < VI_SUCCESS) return false;
    // Unknown run state counts as stopped, so nothing is restarted that was never stopped.
    ViInt16 state = 0;
    if (viScanf(vi, const_cast<ViString>("%hd"), &state) < VI_SUCCESS) return false;
    return state != 0;
}

}  // namespace

// Each thread has its own buffer for each Buffer value, allocated at first use and kept until the
// thread ends. Asking again for the same value returns the same memory, so a new answer overwrites
// the previous one; the caller must not free it or use it after its thread has ended.
unsigned char *reception_buffer(Buffer which) {
    thread_local std::unique_ptr<unsigned char[]> buffers[static_cast<std::size_t>(Buffer::count)];
    auto &slot = buffers[static_cast<std::size_t>(which)];
    if (!slot) slot = std::make_unique<unsigned char[]>(kReceptionBufferSize);
    return slot.get();
}

// Source counts from 0, so source 0 asks for STAT1. Only an answer of 1 means active; one that
// holds no number is an interpretation error, not an inactive channel.
ViStatus check_channel_active(ViSession vi, unsigned char *buffer, ViInt16 source) {
    ViStatus status = viPrintf(vi, const_cast<ViString>(":DISP:TRAC:STAT%hd?\r"), static_cast<ViInt16>(source + 1));
    if (status < VI_SUCCESS) return status;
    ViUInt32 got = 0;
    if ((status = read_whole_answer(vi, buffer, kChannelStateAnswerSize, &got)) < VI_SUCCESS) return status;
    std::int32_t state = 0;
    if (!rt::scan_int(reinterpret_cast<const char *>(buffer), got, &state)) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    return static_cast<ViInt16>(state) == 1 ? VI_SUCCESS : VQD4K18_ERROR_CHANNEL_NOT_ACTIVE;
}

// Looks for the name as a whole entry, ignoring case. Searching "BA.TRC,A.TRC" for "A.TRC" first
// hits position 1, refused because B is a name character; the search resumes at 2 and hits
// position 7, which has a comma before it and the end after it. The flag is meaningful only when
// the returned status is not an error.
ViStatus catalog_contains(ViSession vi, unsigned char *buffer, const char *name, bool *present) {
    *present = false;
    ViStatus status = viPrintf(vi, const_cast<ViString>("MMEM:CAT?\r"));
    if (status < VI_SUCCESS) return status;
    ViUInt32 got = 0;
    status = read_whole_answer(vi, buffer, kReceptionBufferSize, &got);
    if (status < VI_SUCCESS) return status;
    // A listing that filled the buffer may have been cut inside a name.
    if (status == VI_SUCCESS_MAX_CNT) return VQD4K18_ERROR_INTERPRETING_RESPONSE;

    const std::size_t len = rt::length_to_nul(buffer, got);
    const std::size_t name_len = std::strlen(name);
    // An empty name is reported as not present, before the search below could try to match it.
    if (name_len == 0) return status;
    std::size_t from = 0;
    while (from + name_len <= len) {
        const long found = rt::find_pattern(buffer + from, len - from, name, true);
        if (found < 0) break;
        const std::size_t at = from + static_cast<std::size_t>(found);
        const std::size_t end = at + name_len;
        const bool bounded_before = at == 0 || !name_character(buffer[at - 1]);
        const bool bounded_after = end == len || !name_character(buffer[end]);
        if (bounded_before && bounded_after) {
            *present = true;
            break;
        }
        // Moves on by one byte, not by the whole name, so a match overlapping the refused one is
        // still found.
        from = at + 1;
    }
    return status;
}

// On success the name was absent or its deletion has been sent. Callers run this before sending
// their own store command, so with overwrite 0 an existing file stops them first. The delete
// command's effect is not checked here; callers ask for the instrument status later.
ViStatus clear_instrument_name(ViSession vi, unsigned char *buffer, const char *name, ViBoolean overwrite) {
    bool present = false;
    ViStatus status = catalog_contains(vi, buffer, name, &present);
    if (status < VI_SUCCESS) return status;
    if (!present) return VI_SUCCESS;
    if (!overwrite) return VQD4K18_ERROR_FILENAME_USED;
    status = viPrintf(vi, const_cast<ViString>("MMEM:DEL \"%s\"\r"), name);
    return status < VI_SUCCESS ? status : VI_SUCCESS;
}

// The state is asked for before the stop is sent, since afterwards it would no longer tell whether
// acquisition had been running. An instrument already stopped gets no command here or in resume.
AcquisitionPause::AcquisitionPause(ViSession vi) : vi_(vi), was_running_(is_run_state_running(vi)) {
    if (was_running_) write_literal(vi_, "TRIG:RUN:STAT 0\r");
}

void AcquisitionPause::resume() {
    if (was_running_) write_literal(vi_, "TRIG:RUN:STAT 1\r");
    // Clearing the flag makes a second call send nothing.
    was_running_ = false;
}

}  // namespace vqd4k18::transfer
