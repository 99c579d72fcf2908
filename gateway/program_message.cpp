#include "gateway/program_message.h"

namespace vqd4k18::gateway {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

ProgramMessage scan_program_message(std::string_view message) {
    ProgramMessage result;
    // One past the last byte that belongs to the message: a byte of a string or block, or any byte
    // that is not a line end.
    std::size_t content_end = 0;
    std::size_t i = 0;
    while (i < message.size()) {
        const char c = message[i];
        if (c == '"' || c == '\'') {
            // A doubled quote inside a string closes and reopens it: the same scan covers it.
            const std::size_t close = message.find(c, i + 1);
            i = close == std::string_view::npos ? message.size() : close + 1;
            content_end = i;
            continue;
        }
        if (c == '#' && i + 1 < message.size() && is_digit(message[i + 1])) {
            const std::size_t digits = static_cast<std::size_t>(message[i + 1] - '0');
            if (digits == 0) {
                content_end = i = message.size();
                continue;
            }
            std::size_t length = 0;
            std::size_t at = i + 2;
            for (; at < message.size() && at < i + 2 + digits && is_digit(message[at]); ++at)
                length = length * 10 + static_cast<std::size_t>(message[at] - '0');
            if (at == i + 2 + digits) {
                // A block announcing more than the message holds runs to its end.
                i = length > message.size() - at ? message.size() : at + length;
                content_end = i;
                continue;
            }
        }
        if (c == '?') result.query = true;
        if (!is_line_end(c)) content_end = i + 1;
        ++i;
    }
    result.content = message.substr(0, content_end);
    return result;
}

}  // namespace vqd4k18::gateway
