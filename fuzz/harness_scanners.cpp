// The response scanners: a number is found exactly when one is there, its value is the one the
// text writes, nothing past the window is read, and a refusal leaves every target untouched.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "platform/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "scanners";
// Loaded into the consumed count before each scan, so that a refusal which still writes to it
// shows up as a changed value.
constexpr std::size_t kUntouched = 0xC0FFEE;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The window the scanners see: up to len or the first NUL.
std::size_t visible(const char *text, std::size_t len) {
    const void *nul = std::memchr(text, 0, len);
    return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - text) : len;
}

// Works out the answer with a second, simpler parser and compares the scanner with it. The scanner
// is handed len rather than n, so it has to stop at a NUL by itself.
void check_int(const char *text, std::size_t len) {
    const std::size_t n = visible(text, len);
    std::size_t i = 0;
    while (i < n && blank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first_digit = i;
    // Unsigned arithmetic wraps modulo 2^32 instead of overflowing, so the check also fixes the
    // result for numbers too long for 32 bits: "4294967297" must scan as 1.
    std::uint32_t expected = 0;
    while (i < n && digit(text[i])) expected = expected * 10u + static_cast<std::uint32_t>(text[i++] - '0');
    // Negates in two's complement without signed overflow, so "-5" becomes 0xFFFFFFFB and
    // "-2147483648" needs no special case.
    if (negative) expected = ~expected + 1u;

    std::int32_t value = 0x5A5A5A5A;
    std::size_t consumed = kUntouched;
    const bool found = rt::scan_int(text, len, &value, &consumed);
    // Blanks or a sign alone are not a number: for "+V" the cursor stops at first_digit and the
    // scan must refuse.
    FUZZ_CHECK(kName, found == (i > first_digit));
    if (!found) {
        FUZZ_CHECK(kName, value == 0x5A5A5A5A && consumed == kUntouched);
        return;
    }
    // The count runs from the start of the text, blanks and sign included: 5 for "  -12V".
    FUZZ_CHECK(kName, consumed == i);
    FUZZ_CHECK(kName, static_cast<std::uint32_t>(value) == expected);
}

void check_real(const char *text, std::size_t len) {
    const std::size_t n = visible(text, len);
    std::size_t i = 0;
    while (i < n && blank(text[i])) ++i;
    const std::size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    // Set by a digit on either side of the point, so "5." and ".5" are numbers while "." and "-."
    // are not.
    bool digits = false;
    while (i < n && digit(text[i])) digits = (++i, true);
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && digit(text[i])) digits = (++i, true);
    }
    if (digits && i < n && (text[i] == 'e' || text[i] == 'E')) {
        // A separate cursor looks ahead, and i moves only once an exponent digit is seen. "2e+" is
        // therefore the number 2 with one character consumed, while "1.5E-3V" consumes six.
        std::size_t e = i + 1;
        if (e < n && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < n && digit(text[e])) {
            while (e < n && digit(text[e])) ++e;
            i = e;
        }
    }
    double value = -7.25;
    std::size_t consumed = kUntouched;
    const bool found = rt::scan_real(text, len, &value, &consumed);
    // A number of 128 characters or more is refused rather than read in part.
    const bool readable = digits && i - start < 128;
    FUZZ_CHECK(kName, found == readable);
    if (!found) {
        FUZZ_CHECK(kName, value == -7.25 && consumed == kUntouched);
        return;
    }
    FUZZ_CHECK(kName, consumed == i);
    // The copy gives strtod a terminator, which the window may lack, and limits it to the
    // characters accepted above: from "0x10" it sees only "0", not a hexadecimal number.
    const std::string number(text + start, i - start);
    const double expected = std::strtod(number.c_str(), nullptr);
    // Compares bit patterns, since == would let 0.0 pass for -0.0.
    FUZZ_CHECK(kName, std::memcmp(&value, &expected, sizeof value) == 0);
}

long naive_find(const unsigned char *data, std::size_t len, const std::string &pattern, bool ignore_case,
                bool from_right) {
    if (pattern.empty() || pattern.size() > len) return -1;
    long found = -1;
    for (std::size_t at = 0; at + pattern.size() <= len; ++at) {
        bool match = true;
        for (std::size_t k = 0; k < pattern.size() && match; ++k) {
            int a = data[at + k];
            int b = static_cast<unsigned char>(pattern[k]);
            if (ignore_case) {
                a = std::tolower(a);
                b = std::tolower(b);
            }
            match = a == b;
        }
        if (!match) continue;
        // Searching from the right keeps overwriting this until the last match, overlaps included:
        // "aa" in "aaa" is found at 1, and at 0 from the left.
        found = static_cast<long>(at);
        if (!from_right) break;
    }
    return found;
}

void check_find(const unsigned char *data, std::size_t len, const std::string &pattern, std::uint8_t flags) {
    const bool ignore_case = flags & 1;
    const bool from_right = flags & 2;
    const bool stop_at_nul = flags & 4;
    // Only the reference search gets the shortened window; the scanner gets the full length and
    // must honour the flag itself.
    const std::size_t window = stop_at_nul ? visible(reinterpret_cast<const char *>(data), len) : len;
    const long found = rt::find_pattern(data, len, pattern.c_str(), ignore_case, from_right, stop_at_nul);
    FUZZ_CHECK(kName, found == naive_find(data, window, pattern, ignore_case, from_right));
}

}  // namespace

void scanners(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t mode = in.byte();
    // The pattern is a C string; the text after it is the answer, fenced on both sides.
    const std::string pattern(mode & 0x80 ? in.until(0) : std::string_view());
    const std::string_view rest = in.rest();
    GuardedBuffer text(rest.size());
    if (!rest.empty()) std::memcpy(text.data(), rest.data(), rest.size());
    const char *chars = reinterpret_cast<const char *>(text.data());
    switch (mode & 3) {
    case 0: check_int(chars, rest.size()); break;
    case 1: check_real(chars, rest.size()); break;
    // Modes 2 and 3 both land here, and the shift turns mode bits 2 to 4 into the flags. Mode 0x8E
    // takes its pattern from the input, ignores case and searches from the right, across NULs.
    default: check_find(text.data(), rest.size(), pattern.empty() ? std::string("SCALe") : pattern, mode >> 2); break;
    }
}

}  // namespace vqd4k18::fuzz
