// Reading an I/O trace back: its lines taken apart.
#include "support/trace_log.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <regex>

namespace vqd4k18::test {

std::vector<TraceLine> read_trace_log(const std::string &path) {
    // Compiled once and shared by later calls. The status is a VI_ name or 0x with eight
    // upper-case hex digits. The bytes part is optional, and m[7] is empty without it.
    static const std::regex kLine(
        R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}) \[(\d+) ([^\]]+)\] (write|read|dropped) (\d+) (VI_[A-Z_]+|0x[0-9A-F]{8})(?: (.+))?$)");
    const std::string all = read_whole_file(path);
    EXPECT_TRUE(all.empty() || all.back() == '\n') << "the trace ends inside a line";
    std::vector<TraceLine> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        const std::string text = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Without a final newline, end is npos and end + 1 would wrap to 0, reading the file again
        // without end.
        start = end == std::string::npos ? all.size() : end + 1;
        std::smatch m;
        if (!std::regex_match(text, m, kLine)) {
            ADD_FAILURE() << "not a trace line: " << text;
            continue;
        }
        lines.push_back({m[1], std::stoul(m[2]), m[3], m[4], std::stoul(m[5]), m[6], m[7]});
    }
    return lines;
}

// Walks the pieces with one flag, quoted. For "a\x41" <block 5> "b" the result is aAb: whatever
// lies outside the quotes is skipped and the pieces are joined without a separator.
std::string trace_text(const std::string &bytes) {
    std::string text;
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!quoted) {
            if (c == '"') quoted = true;
            continue;
        }
        if (c == '"') {
            quoted = false;
        } else if (c != '\\' || i + 1 >= bytes.size()) {
            // A backslash that is the very last byte has nothing to escape and is kept as it
            // stands.
            text += c;
        } else {
            const char e = bytes[++i];
            if (e == 'r') text += '\r';
            else if (e == 'n') text += '\n';
            else if (e == 'x' && i + 2 < bytes.size()) {
                // i is on the x here. Both digits must be present, and non-hex ones make stoi
                // throw. Skipping two leaves the loop's own step to pass the last digit.
                text += static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else text += e;
        }
    }
    return text;
}

}  // namespace vqd4k18::test
