// Reading back the I/O trace: its lines taken apart, and its quoted text pieces unescaped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vqd4k18::test {

struct TraceLine {
    std::string timestamp;
    unsigned long handle = 0;
    std::string resource;
    std::string direction;  // "write", "read" or "dropped"
    std::size_t count = 0;
    std::string status;
    std::string bytes;  // the bytes part as written: quoted text and <block ...> pieces
};

// Every line of the file; a line that is not a whole, well-formed trace line fails the test.
std::vector<TraceLine> read_trace_log(const std::string &path);

// The bytes of the quoted text pieces of a bytes part, unescaped, block pieces left out.
std::string trace_text(const std::string &bytes);

}  // namespace vqd4k18::test
