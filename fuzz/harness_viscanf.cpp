// viScanf's conversions over the real VISA layer, the fuzzer's bytes being the instrument's
// answer: the status is success or the failure of the line, a conversion writes only its own
// target, a conversion that finds nothing leaves its target untouched, and a value read is the
// one the answer writes.
#include "fuzz/harness.h"
#include "fuzz/support.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "viscanf";

enum class Target { i16, i32, f64, f32, text };

struct Format {
    const char *format;
    Target target;
};

// The conversions the driver reads answers with, and their neighbours.
constexpr Format kFormats[] = {
    {"%hd", Target::i16}, {"%ld", Target::i32}, {"%i", Target::i32}, {"%d", Target::i32},
    {"%lf", Target::f64}, {"%f", Target::f32},  {"%le", Target::f64}, {"%31s", Target::text},
};
constexpr std::size_t kTextRoom = 32;
constexpr unsigned char kFill = 0xA5;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// What the conversion should find in the bytes the scan sees: the number's text, or nothing.
struct Expected {
    bool found = false;
    std::string number;
};

Expected expected_integer(std::string_view seen) {
    std::size_t i = 0;
    while (i < seen.size() && space(seen[i])) ++i;
    const std::size_t start = i;
    if (i < seen.size() && (seen[i] == '+' || seen[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < seen.size() && digit(seen[i])) ++i;
    // A number longer than the layer's number text is refused, not read in part.
    return {i > digits && i - start < 128, std::string(seen.substr(start, i - start))};
}

Expected expected_real(std::string_view seen) {
    std::size_t i = 0;
    while (i < seen.size() && space(seen[i])) ++i;
    const std::size_t start = i;
    if (i < seen.size() && (seen[i] == '+' || seen[i] == '-')) ++i;
    bool digits = false;
    while (i < seen.size() && digit(seen[i])) digits = (++i, true);
    if (i < seen.size() && seen[i] == '.') {
        ++i;
        while (i < seen.size() && digit(seen[i])) digits = (++i, true);
    }
    if (!digits) return {};
    const std::size_t mantissa = i;
    std::size_t consumed = i;
    if (i < seen.size() && (seen[i] == 'e' || seen[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < seen.size() && (seen[e] == '+' || seen[e] == '-')) ++e;
        const std::size_t exponent_digits = e;
        while (e < seen.size() && digit(seen[e])) ++e;
        consumed = e;
        if (e > exponent_digits) i = e;
    }
    if (consumed - start >= 128) return {};
    (void)mantissa;
    return {true, std::string(seen.substr(start, i - start))};
}

long long saturate(const std::string &number, long long low, long long high) {
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// A value read is the one the answer writes; a conversion that finds nothing leaves its target
// as it was.
void check_target(Target target_kind, std::string_view seen, const unsigned char *stored, std::size_t room) {
    auto untouched = [&] {
        for (std::size_t i = 0; i < room; ++i)
            if (stored[i] != kFill) return false;
        return true;
    };
    switch (target_kind) {
    case Target::i16:
    case Target::i32: {
        const Expected e = expected_integer(seen);
        if (!e.found) {
            FUZZ_CHECK(kName, untouched());
        } else if (target_kind == Target::i16) {
            short value;
            std::memcpy(&value, stored, sizeof value);
            FUZZ_CHECK(kName, value == saturate(e.number, SHRT_MIN, SHRT_MAX));
        } else {
            ViInt32 value;
            std::memcpy(&value, stored, sizeof value);
            FUZZ_CHECK(kName, value == saturate(e.number, INT32_MIN, INT32_MAX));
        }
        break;
    }
    case Target::f32:
    case Target::f64: {
        const Expected e = expected_real(seen);
        if (!e.found) {
            FUZZ_CHECK(kName, untouched());
            break;
        }
        errno = 0;
        const double expected = std::strtod(e.number.c_str(), nullptr);
        if (errno == ERANGE) break;  // out of a double's range: read or refused, either is sound
        if (target_kind == Target::f64) {
            double value;
            std::memcpy(&value, stored, sizeof value);
            FUZZ_CHECK(kName, std::memcmp(&value, &expected, sizeof value) == 0);
        } else {
            float value;
            std::memcpy(&value, stored, sizeof value);
            const float narrowed = static_cast<float>(expected);
            FUZZ_CHECK(kName, std::memcmp(&value, &narrowed, sizeof value) == 0);
        }
        break;
    }
    case Target::text: {
        std::size_t i = 0;
        while (i < seen.size() && space(seen[i])) ++i;
        if (i == seen.size()) {
            FUZZ_CHECK(kName, untouched());
            break;
        }
        const void *nul = std::memchr(stored, 0, room);
        FUZZ_CHECK(kName, nul != nullptr);
        const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - stored);
        FUZZ_CHECK(kName, length <= room - 1);
        // A NUL inside the answer ends the text early; otherwise it is the next word.
        FUZZ_CHECK(kName, std::memcmp(stored, seen.data() + i, length) == 0);
        break;
    }
    }
}

}  // namespace

void viscanf(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t mode = in.byte();
    const Format &format = kFormats[mode & 7];
    const bool end_at_termchar = !(mode & 0x08);
    const bool keep_unread = mode & 0x10;
    const std::uint8_t buffer_size = mode & 0x40 ? static_cast<std::uint8_t>(1 + in.byte() % 64) : 0;
    const std::uint8_t pre_read = mode & 0x80 ? in.byte() : 0;

    Script script;
    script.hang_up_at_end = mode & 0x20;
    script.pieces = piece_sizes(in.byte(), 40);
    script.answer = std::string(in.rest());
    const std::string answer = script.answer;
    ReplaySession s(std::move(script));
    if (!end_at_termchar) viSetAttribute(s.vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    if (keep_unread) viSetAttribute(s.vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE);
    if (buffer_size) FUZZ_CHECK(kName, viSetBuf(s.vi, VI_READ_BUF, buffer_size) == VI_SUCCESS);

    const ViStatus line_gone = mode & 0x20 ? VI_ERROR_CONN_LOST : VI_ERROR_TMO;
    std::size_t offset = 0;
    if (pre_read) {
        GuardedBuffer bytes(pre_read);
        ViUInt32 got = 0;
        const ViStatus status = viRead(s.vi, bytes.data(), pre_read, &got);
        FUZZ_CHECK(kName, status == VI_SUCCESS || status == VI_SUCCESS_MAX_CNT || status == line_gone);
        FUZZ_CHECK(kName, got <= pre_read && std::memcmp(bytes.data(), answer.data(), got) == 0);
        offset = got;
    }

    // What the conversion can see: the rest of the message, up to its carriage return where
    // that ends a read.
    std::string_view seen = std::string_view(answer).substr(offset);
    if (end_at_termchar) {
        const std::size_t cr = seen.find('\r');
        if (cr != std::string_view::npos) seen = seen.substr(0, cr + 1);
    }

    const std::size_t room = format.target == Target::text ? kTextRoom
                             : format.target == Target::i16 ? sizeof(short)
                             : format.target == Target::f32 ? sizeof(float)
                             : format.target == Target::f64 ? sizeof(double)
                                                            : sizeof(ViInt32);
    GuardedBuffer target(room);
    std::memset(target.data(), kFill, room);
    // The time-out is 0, but every byte is there already: however many fills of the read buffer
    // the answer takes, the scan reads them all.
    const ViStatus status = viScanf(s.vi, const_cast<ViString>(format.format), target.data());
    FUZZ_CHECK(kName, status == VI_SUCCESS || status == line_gone);
    check_target(format.target, seen, target.data(), room);

    // The session still answers the next read with a status of the set.
    unsigned char next[64];
    ViUInt32 got = 0;
    const ViStatus after = viRead(s.vi, next, sizeof next, &got);
    FUZZ_CHECK(kName, after == VI_SUCCESS || after == VI_SUCCESS_MAX_CNT || after == line_gone);
    FUZZ_CHECK(kName, got <= sizeof next);
}

}  // namespace vqd4k18::fuzz
