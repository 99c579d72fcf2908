#include "gateway/program_message.h"

namespace vqd4k18::gateway {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The header of a block whose '#' is at text[at], when text[at + 1] is a digit 1-9.
BlockHeader header_at(std::string_view text, std::size_t at) {
    BlockHeader header;
    header.found = true;
    const std::size_t digits = static_cast<std::size_t>(text[at + 1] - '0');
    std::size_t i = at + 2;
    for (; i < text.size() && i < at + 2 + digits && is_digit(text[i]); ++i)
        header.length = header.length * 10 + static_cast<std::size_t>(text[i] - '0');
    header.complete = i == at + 2 + digits;
    header.data_at = i;
    return header;
}

bool starts_block(std::string_view text, std::size_t at) {
    return text[at] == '#' && at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9';
}

}  // namespace

BlockHeader find_block_header(std::string_view text) {
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (starts_block(text, i)) {
            return header_at(text, i);
        }
    }
    return BlockHeader{};
}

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
        if (c == '#' && i + 1 < message.size() && message[i + 1] == '0') {
            // An indefinite block runs to the end of the message.
            content_end = i = message.size();
            continue;
        }
        if (starts_block(message, i)) {
            const BlockHeader header = header_at(message, i);
            if (header.complete) {
                // A block announcing more than the message holds runs to its end.
                i = header.length > message.size() - header.data_at ? message.size() : header.data_at + header.length;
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

namespace {

// One header word against its short and long forms, ignoring case.
bool is_word(std::string_view word, std::string_view short_form, std::string_view long_form) {
    const auto same = [&](std::string_view form) {
        if (word.size() != form.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
            if (c != form[i]) return false;
        }
        return true;
    };
    return same(short_form) || same(long_form);
}

}  // namespace

bool is_error_queue_query(std::string_view content) {
    while (!content.empty() && content.back() == ' ') content.remove_suffix(1);
    if (content.empty() || content.back() != '?') return false;
    content.remove_suffix(1);
    if (!content.empty() && content.front() == ':') content.remove_prefix(1);
    std::string_view words[3];
    std::size_t count = 0;
    for (;;) {
        if (count == 3) return false;
        const std::size_t colon = content.find(':');
        words[count++] = content.substr(0, colon);
        if (colon == std::string_view::npos) break;
        content.remove_prefix(colon + 1);
    }
    return count >= 2 && is_word(words[0], "SYST", "SYSTEM") && is_word(words[1], "ERR", "ERROR") &&
           (count == 2 || is_word(words[2], "NEXT", "NEXT"));
}

bool clears_status(std::string_view content) {
    for (std::size_t at = content.find('*'); at != std::string_view::npos; at = content.find('*', at + 1))
        if (is_word(content.substr(at, 4), "*CLS", "*CLS")) return true;
    return false;
}

}  // namespace vqd4k18::gateway
