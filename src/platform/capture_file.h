// Reading a capture back: the lines the I/O trace writes with every byte in them
// (VQD4K18_CAPTURE), as the exchanges they record, so that what an instrument answered can be
// served again.
#pragma once

#include "platform/io_trace.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::platform {

struct CapturedExchange {
    double time = 0;             // seconds, on the clock of the line's timestamp
    unsigned long session = 0;   // the handle the line names
    std::string resource;
    TraceDirection direction = TraceDirection::write;
    std::string status;          // as written: "VI_SUCCESS", "0xBFFF0015", ...
    std::string bytes;           // every byte of the piece
    std::size_t line = 0;        // 1-based, in its file
};

// One line into `out`; false with the reason in `error` when it is not a capture line (a trace
// line that summarises its bytes is refused: it cannot be served again).
bool parse_capture_line(std::string_view line, CapturedExchange &out, std::string &error);

// A whole file, comment ('#') and empty lines skipped; false with "FILE:LINE: reason" in `error`.
bool read_capture_file(const std::string &path, std::vector<CapturedExchange> &out, std::string &error);

}  // namespace vqd4k18::platform
