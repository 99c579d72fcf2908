// The I/O trace. With VQD4K18_TRACE naming a file (or "-" for standard error) when a session
// opens, every exchange of that session is logged, one line each:
//
//   2026-12-22T09:17:03.123456 [3 ASRL7::INSTR] write 11 VI_SUCCESS "TRAC? INT1\r"
//   2026-12-22T09:17:03.125012 [3 ASRL7::INSTR] read 200 VI_SUCCESS_MAX_CNT "#6200000" <block bytes 0-191 of 200000: 00 01 ...>
//
// Text stands as it is, with \r, \n, \" and \\ and \xNN for other bytes; the data of a
// definite-length block is summarised by its place, its length and its first and last bytes.
// Each line leaves in one write() under a lock, on a file opened for appending, so lines of
// several threads (or programs) never mix.
//
// The capture (VQD4K18_CAPTURE) writes the same lines with every byte in them, so that what an
// instrument answered can be served again: text is never cut, and the data of a block stands
// whole in base64 as <data N: ...>. A capture is appended to line by line as the session runs, so
// a program that dies loses at most the exchange it was in.
#pragma once

#include "platform/visa.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vqd4k18::platform {

class TraceFile;

// A byte as the trace writes text: \r, \n, \", \\ as such, \xNN for what is not printable.
void append_escaped_byte(std::string &line, unsigned char byte);

// "VI_SUCCESS" and so on for the standard codes (visa_status.cpp); null for any other.
const char *status_name(ViStatus status);

enum class TraceDirection { write, read, dropped };

// How much of the bytes a line gives: the trace summarises, the capture keeps every byte.
enum class TraceDetail { summary, whole };

// Where a block's data goes on across the pieces of one direction.
struct BlockCursor {
    enum class Expect { text, digit_count, length, data } expect = Expect::text;
    std::size_t digits_left = 0;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
};

// The target of a trace or capture by path ("-": standard error), shared by every session that
// writes there; null when it cannot be opened (said once on standard error, `what` naming it:
// "the I/O trace"). For a program that traces exchanges of its own under names of its own too.
std::shared_ptr<TraceFile> open_trace_file(const std::string &path, const char *what);

// One session's trace: where it goes and where each direction stands.
class SessionTrace {
public:
    // The trace (summary) or capture (whole) for a session opening now; null when its variable,
    // VQD4K18_TRACE or VQD4K18_CAPTURE, is unset or empty, or its file cannot be opened (said once
    // on standard error).
    static std::unique_ptr<SessionTrace> for_new_session(const std::string &resource_name, TraceDetail detail);

    // An open that failed, with its cause, where VQD4K18_TRACE names a trace:
    //   2026-12-22T09:17:03.123456 [- TCPIP0::lab7::inst0::INSTR] open VI_ERROR_RSRC_NFOUND "connection refused"
    static void log_failed_open(const std::string &resource_name, ViStatus status, const char *cause);

    SessionTrace(std::shared_ptr<TraceFile> file, const std::string &resource_name, TraceDetail detail);
    ~SessionTrace();

    void log(ViSession handle, TraceDirection direction, const unsigned char *data, std::size_t count,
             ViStatus status);

private:
    std::shared_ptr<TraceFile> file_;
    std::string resource_name_;
    TraceDetail detail_;
    BlockCursor sent_;
    BlockCursor received_;
    std::string line_;  // reused from line to line
};

}  // namespace vqd4k18::platform
