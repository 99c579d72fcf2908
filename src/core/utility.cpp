// The utility operations: reset, self-test, error queue, status texts, revisions and raw I/O.
#include "core/driver.h"
#include "core/status_table.h"
#include "platform/runtime.h"

#include <cstdio>
#include <cstring>

namespace {

using vqd4k18::guarded_session;
using vqd4k18::read_answer;
using vqd4k18::read_whole_answer;
using vqd4k18::write_literal;

// Eighty seconds, in the milliseconds VI_ATTR_TMO_VALUE counts in; the value holds only while
// vqd4k18_selfTest runs.
constexpr ViUInt32 kSelfTestTimeoutMs = 80000;
constexpr ViUInt32 kSelfTestAnswerSize = 50;
constexpr ViUInt32 kAnswerSize = 512;

// Copies text[0..len) up to the first line feed into dst and ends it with a NUL.
void copy_line(ViChar *dst, const char *text, std::size_t len) {
    // The search stays within len because the text need not end in a NUL. Without a line feed all
    // of len is copied, so dst must have room for len + 1 characters.
    const void *lf = std::memchr(text, '\n', len);
    if (lf) len = static_cast<std::size_t>(static_cast<const char *>(lf) - text);
    std::memcpy(dst, text, len);
    dst[len] = '\0';
}

// An answer read into a local buffer: the text up to the first NUL among the bytes received.
template <std::size_t N>
struct Answer {
    // Left uninitialised: only the first len bytes mean anything. An answer that fills the buffer
    // has no NUL after it, so text() must be used together with len.
    unsigned char bytes[N];
    std::size_t len = 0;
    const char *text() const { return reinterpret_cast<const char *>(bytes); }
};

// Writes a query and reads its answer; the status of the read, or of the write that failed.
template <std::size_t Q, std::size_t N>
ViStatus ask(ViSession vi, const char (&query)[Q], Answer<N> *answer) {
    ViStatus status = write_literal(vi, query);
    // VISA errors are negative and warnings positive, so this test stops on errors only; a warning
    // lets the query go on.
    if (status < VI_SUCCESS) return status;
    ViUInt32 got = 0;
    if ((status = read_whole_answer(vi, answer->bytes, N, &got)) < VI_SUCCESS) return status;
    answer->len = vqd4k18::rt::length_to_nul(answer->bytes, got);
    return status;
}

}  // namespace

// Sends the reset and then runs vqd4k18_defaultInstrSetup, whose status becomes the result. The
// setup has to come second, since a reset after it would discard its settings.
ViStatus vqd4k18_reset(ViSession instrSession) {
    return guarded_session(instrSession, [&] {
        const ViStatus status = write_literal(instrSession, "\r*RST\r");
        if (status < VI_SUCCESS) return status;
        return vqd4k18_defaultInstrSetup(instrSession);
    });
}

ViStatus vqd4k18_selfTest(ViSession instrSession, ViInt16 *testResult, ViChar testMessage[]) {
    return guarded_session(instrSession, [&] {
        // The pointers are checked before anything is sent, so a rejected call does not start a
        // self-test.
        if (!testResult) return VI_ERROR_PARAMETER2;
        if (!testMessage) return VI_ERROR_PARAMETER3;
        // The time-out comes back on every path, failures included.
        vqd4k18::AttributeGuard<ViUInt32> timeout(instrSession, VI_ATTR_TMO_VALUE, kSelfTestTimeoutMs);
        ViStatus status = timeout.status();
        if (status < VI_SUCCESS) return status;
        Answer<kSelfTestAnswerSize> answer;
        if ((status = ask(instrSession, "*TST?\r", &answer)) < VI_SUCCESS) return status;
        ViInt32 result = 0;
        // Both outputs are still untouched when the answer holds no number.
        if (!vqd4k18::rt::scan_int(answer.text(), answer.len, &result))
            return VQD4K18_ERROR_INTERPRETING_RESPONSE;
        *testResult = static_cast<ViInt16>(result);
        // The longer text needs 17 characters in testMessage, its NUL included.
        std::strcpy(testMessage, *testResult != 0 ? "Self test failed" : "No Error");
        // Restored by hand here, so that a failure to put the time-out back reaches the caller as
        // a status; by then both outputs are already filled.
        return timeout.restore();
    });
}

// Splits the answer at the comma after the number. For 0,"No error" and a line feed, used is 1,
// errCode becomes 0 and errMessage gets "No error" with its quotes, without the line feed.
ViStatus vqd4k18_errorQuery(ViSession instrSession, ViInt32 *errCode, ViChar errMessage[]) {
    return guarded_session(instrSession, [&] {
        if (!errCode) return VI_ERROR_PARAMETER2;
        if (!errMessage) return VI_ERROR_PARAMETER3;
        Answer<kAnswerSize> answer;
        const ViStatus status = ask(instrSession, "SYST:ERR?\r", &answer);
        if (status < VI_SUCCESS) return status;
        const char *text = answer.text();
        const std::size_t len = answer.len;
        ViInt32 code = 0;
        std::size_t used = 0;
        // used is compared with len before text[used] is read, because a number may be the last
        // thing in the answer.
        if (!vqd4k18::rt::scan_int(text, len, &code, &used) || used >= len || text[used] != ',')
            return VQD4K18_ERROR_INTERPRETING_RESPONSE;
        *errCode = code;
        copy_line(errMessage, text + used + 1, len - used - 1);
        return status;
    });
}

ViStatus vqd4k18_errorMessage(ViSession instrSession, ViStatus errorCode, ViChar errMessage[]) {
    return guarded_session(instrSession, [&] {
        if (!errMessage) return VI_ERROR_PARAMETER3;
        // VISA's own description wins; the driver's table is searched only for codes that VISA
        // does not know.
        if (viStatusDesc(instrSession, errorCode, errMessage) != VI_WARN_UNKNOWN_STATUS) return VI_SUCCESS;
        if (const char *message = vqd4k18::status_message(errorCode)) {
            std::snprintf(errMessage, VQD4K18_ERROR_MESSAGE_SIZE, "%s", message);
            return VI_SUCCESS;
        }
        // The cast prints a negative status as its 32-bit pattern, so -1 would read 0xFFFFFFFF.
        std::snprintf(errMessage, VQD4K18_ERROR_MESSAGE_SIZE, "Unknown Error 0x%08X",
                      static_cast<unsigned>(errorCode));
        // The warning tells the caller that the text holds just the number and no real
        // description.
        return VI_WARN_UNKNOWN_STATUS;
    });
}

ViStatus vqd4k18_revisionQuery(ViSession instrSession, ViChar driverRev[], ViChar instrRev[]) {
    return guarded_session(instrSession, [&] {
        if (!driverRev) return VI_ERROR_PARAMETER2;
        if (!instrRev) return VI_ERROR_PARAMETER3;
        Answer<kAnswerSize> answer;
        const ViStatus status = ask(instrSession, "*IDN?\r", &answer);
        if (status < VI_SUCCESS) return status;
        // An empty answer is refused before either output is written, so both revisions are filled
        // together or not at all.
        if (answer.len == 0) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
        copy_line(instrRev, answer.text(), answer.len);
        std::strcpy(driverRev, vqd4k18::kDriverRevision);
        return status;
    });
}

ViStatus vqd4k18_writeInstrData(ViSession instrSession, ViString writeBuffer) {
    return guarded_session(instrSession, [&] {
        if (!writeBuffer) return VI_ERROR_PARAMETER2;
        // The caller's text goes in as an argument, so a % in it is sent as it is. Nothing is
        // appended: the caller supplies the carriage return that ends a command.
        return viPrintf(instrSession, const_cast<ViString>("%s"), writeBuffer);
    });
}

// rdBuf must have room for 512 bytes whatever numBytes says. No NUL is added here, so bytesRead is
// what tells the caller where the data ends.
ViStatus vqd4k18_readInstrData(ViSession instrSession, ViInt32 numBytes, ViChar rdBuf[], ViInt32 *bytesRead) {
    (void)numBytes;  // every read asks for up to 512 bytes
    return guarded_session(instrSession, [&] {
        if (!rdBuf) return VI_ERROR_PARAMETER3;
        if (!bytesRead) return VI_ERROR_PARAMETER4;
        *bytesRead = 0;
        ViUInt32 got = 0;
        // The count is handed over before the status is looked at, so bytes that arrived ahead of
        // a failure are still reported.
        const ViStatus status = read_answer(instrSession, reinterpret_cast<unsigned char *>(rdBuf), kAnswerSize, &got);
        *bytesRead = static_cast<ViInt32>(got);
        return status;
    });
}
