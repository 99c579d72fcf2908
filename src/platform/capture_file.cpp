// Reading a capture back, line by line, into the exchanges it records.
#include "platform/capture_file.h"

#include <charconv>
#include <fstream>

namespace vqd4k18::platform {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in a
    // year that starts in March.
    y -= m <= 2;
    // An era is 400 years, after which the calendar repeats. Subtracting 399 makes the division
    // round down for negative years, so yoe stays within 0 to 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11; adding -3 to the unsigned m wraps round to the
    // right value. The fraction 153/5 yields the days before each month with its mix of 30 and 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. That date
    // gives era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Succeeds only if the number fills the whole width: from_chars stops at the first character it
// cannot use, so "1a" with width 2 fails on the end check.
template <typename T> bool number_at(std::string_view text, std::size_t at, std::size_t width, T &value) {
    if (at + width > text.size()) return false;
    const char *first = text.data() + at;
    const auto [end, ec] = std::from_chars(first, first + width, value);
    return ec == std::errc() && end == first + width;
}

// "2026-12-22T09:19:03.869612" as seconds; only differences between lines matter.
bool parse_timestamp(std::string_view text, double &seconds) {
    long year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    unsigned long micro = 0;
    // The length is tested first, so the fixed positions that follow all lie inside the text.
    if (text.size() != 26 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.')
        return false;
    if (!number_at(text, 0, 4, year) || !number_at(text, 5, 2, month) || !number_at(text, 8, 2, day) ||
        !number_at(text, 11, 2, hour) || !number_at(text, 14, 2, minute) || !number_at(text, 17, 2, second) ||
        !number_at(text, 20, 6, micro))
        return false;
    // Second 60 is let through for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    const long days = days_from_civil(year, month, day);
    // A present-day value is near 2 billion, where a double still resolves steps finer than a
    // microsecond.
    seconds = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + micro / 1e6;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The padding sign '=' also gives -1 here; parse_data decides where it is allowed.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A quoted text piece starting at `at` (on the opening quote); `at` ends past the closing one.
bool parse_text(std::string_view line, std::size_t &at, std::string &bytes, std::string &error) {
    // Decoded characters are appended to bytes, so consecutive pieces of a line join up.
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash at the very end leaves the loop and is reported as a missing closing quote.
        if (++at >= line.size()) break;
        switch (line[at]) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            // Here `at` is on the x, and both digits must lie inside the line. For \x1B, high is 1
            // and low is 11, giving byte 27.
            const int high = at + 2 < line.size() ? hex_value(line[at + 1]) : -1;
            const int low = high >= 0 ? hex_value(line[at + 2]) : -1;
            if (low < 0) {
                error = "a \\x escape without two hexadecimal digits";
                return false;
            }
            bytes += static_cast<char>(high * 16 + low);
            // Moves to the second digit; the loop's own step then goes past it.
            at += 2;
            break;
        }
        default: error = "an unknown escape in a text piece"; return false;
        }
    }
    error = "a text piece without its closing quote";
    return false;
}

// "<data N: base64>" starting at `at` (on the '<').
bool parse_data(std::string_view line, std::size_t &at, std::string &bytes, std::string &error) {
    constexpr std::string_view kOpening = "<data ";
    if (line.substr(at, kOpening.size()) != kOpening) {
        // The summaries of an I/O trace are recognised only to give a more helpful message; they
        // fail like any other unknown piece.
        error = line.substr(at, 13) == "<block bytes " || line.find(" more bytes>", at) != std::string_view::npos
                    ? "an I/O trace summarises its bytes; only a capture (VQD4K18_CAPTURE) can be served again"
                    : "an unknown piece";
        return false;
    }
    at += kOpening.size();
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), length);
    // The bound is checked before end[0] and end[1] are read, as the line may stop right after the
    // number.
    if (ec != std::errc() || end + 2 > line.data() + line.size() || end[0] != ':' || end[1] != ' ') {
        error = "a data piece without its length";
        return false;
    }
    at = static_cast<std::size_t>(end - line.data()) + 2;
    // '>' is not a base64 character, so the first one found closes the piece.
    const std::size_t close = line.find('>', at);
    if (close == std::string_view::npos) {
        error = "a data piece without its closing '>'";
        return false;
    }
    const std::string_view encoded = line.substr(at, close - at);
    if (encoded.size() % 4 != 0) {
        error = "base64 data whose length is not a multiple of 4";
        return false;
    }
    const std::size_t before = bytes.size();
    for (std::size_t i = 0; i < encoded.size(); i += 4) {
        int v[4];
        // '=' counts as zero only in the last two places of the final group; anywhere else it is
        // rejected as not base64.
        for (int k = 0; k < 4; ++k) v[k] = encoded[i + k] == '=' && i + 4 == encoded.size() && k >= 2 ? 0 : base64_value(encoded[i + k]);
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0 || (encoded[i + 2] == '=' && encoded[i + 3] != '=')) {
            error = "a byte that is not base64";
            return false;
        }
        // Four values of 6 bits make 24 bits, or three bytes. "TWE=" gives 19, 22, 4 and 0, hence
        // 0x4D6100: the bytes 0x4D and 0x61 are kept and the padded third is dropped.
        const unsigned word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes += static_cast<char>(word >> 16);
        if (encoded[i + 2] != '=') bytes += static_cast<char>((word >> 8) & 0xFF);
        if (encoded[i + 3] != '=') bytes += static_cast<char>(word & 0xFF);
    }
    // Only what this piece added is compared, since bytes may already hold earlier pieces.
    if (bytes.size() - before != length) {
        error = "a data piece whose base64 does not hold the length it states";
        return false;
    }
    at = close + 1;
    return true;
}

}  // namespace

// Takes a line apart from left to right: timestamp, [session resource], direction, byte count,
// status, pieces. A line ending in write 5 0 "*RST\r" decodes to five bytes, which matches its
// count. On failure out may be partly filled.
bool parse_capture_line(std::string_view line, CapturedExchange &out, std::string &error) {
    out = CapturedExchange{};
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !parse_timestamp(line.substr(0, space), out.time)) {
        error = "no timestamp at the start of the line";
        return false;
    }
    std::size_t at = space + 1;
    if (at >= line.size() || line[at] != '[') {
        error = "no [session resource] after the timestamp";
        return false;
    }
    const std::size_t close = line.find("] ", at);
    const std::size_t gap = line.find(' ', at);
    // The first space must come before the closing bracket; "[3] " has a session but no resource
    // and is refused here. Later spaces belong to the resource.
    if (close == std::string_view::npos || gap == std::string_view::npos || gap > close) {
        error = "no [session resource] after the timestamp";
        return false;
    }
    const auto [handle_end, handle_ec] = std::from_chars(line.data() + at + 1, line.data() + gap, out.session);
    if (handle_ec != std::errc() || handle_end != line.data() + gap) {
        error = "a session that is not a number";
        return false;
    }
    out.resource = std::string(line.substr(gap + 1, close - gap - 1));
    at = close + 2;

    // Returns the text up to the next space and moves `at` past that space. At the end of the line
    // it returns an empty word, which is how a missing field shows.
    auto word = [&]() {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view w = line.substr(at, end - at);
        at = end < line.size() ? end + 1 : end;
        return w;
    };
    const std::string_view direction = word();
    if (direction == "write") out.direction = TraceDirection::write;
    else if (direction == "read") out.direction = TraceDirection::read;
    else if (direction == "dropped") out.direction = TraceDirection::dropped;
    else {
        error = "a direction that is not write, read or dropped";
        return false;
    }
    const std::string_view count_text = word();
    std::size_t count = 0;
    const auto [count_end, count_ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    if (count_ec != std::errc() || count_end != count_text.data() + count_text.size()) {
        error = "a byte count that is not a number";
        return false;
    }
    out.status = std::string(word());
    if (out.status.empty()) {
        error = "no status";
        return false;
    }
    // Text and data pieces may be mixed in any number. A line without pieces is valid if its count
    // is 0.
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const bool ok = line[at] == '"' ? parse_text(line, at, out.bytes, error) : line[at] == '<' ? parse_data(line, at, out.bytes, error) : (error = "an unknown piece", false);
        if (!ok) return false;
    }
    // This catches a line that lost a whole piece, which would otherwise parse without complaint.
    if (out.bytes.size() != count) {
        error = "the pieces do not hold the byte count the line states";
        return false;
    }
    return true;
}

// Stops at the first bad line and names it; the exchanges before it remain in out. If the file
// cannot be opened, out keeps its old contents.
bool read_capture_file(const std::string &path, std::vector<CapturedExchange> &out, std::string &error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be opened";
        return false;
    }
    out.clear();
    std::string line;
    // Blank and comment lines are counted too, so the number matches the line in the file.
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        CapturedExchange exchange;
        std::string reason;
        if (!parse_capture_line(line, exchange, reason)) {
            error = path + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
        // Set after parsing, because parse_capture_line begins by resetting the whole exchange.
        exchange.line = number;
        out.push_back(std::move(exchange));
    }
    return true;
}

}  // namespace vqd4k18::platform
