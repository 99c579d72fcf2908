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
#pragma once

#include "platform/visa.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vqd4k18::platform {

class TraceFile;

// "VI_SUCCESS" and so on for the standard codes (visa_status.cpp); null for any other.
const char *status_name(ViStatus status);

enum class TraceDirection { write, read, dropped };

// Where a block's data goes on across the pieces of one direction.
struct BlockCursor {
    enum class Expect { text, digit_count, length, data } expect = Expect::text;
    std::size_t digits_left = 0;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
};

// One session's trace: where it goes and where each direction stands.
class SessionTrace {
public:
    // The trace for a session opening now; null when VQD4K18_TRACE is unset or empty, or its file
    // cannot be opened (said once on standard error).
    static std::unique_ptr<SessionTrace> for_new_session(const std::string &resource_name);

    SessionTrace(std::shared_ptr<TraceFile> file, const std::string &resource_name);
    ~SessionTrace();

    void log(ViSession handle, TraceDirection direction, const unsigned char *data, std::size_t count,
             ViStatus status);

private:
    std::shared_ptr<TraceFile> file_;
    std::string resource_name_;
    BlockCursor sent_;
    BlockCursor received_;
    std::string line_;  // reused from line to line
};

}  // namespace vqd4k18::platform
