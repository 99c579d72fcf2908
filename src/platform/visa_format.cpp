// viPrintf and viScanf: the conversions the driver uses, with VISA's widths (%ld and %lu are
// 32-bit, %hd 16-bit, %lld 64-bit; %f and %lf print a double; viScanf stores %f into a float and
// %lf into a double). Numbers are written and read in the C locale whatever the process's locale
// is, since the instrument only understands a decimal point.
#include "platform/deadline.h"
#include "platform/visa_session.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string_view>

namespace vqd4k18::platform {
namespace {

enum class Direction { print, scan };
enum class Length { none, h, l, ll };

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool suppress = false;  // viScanf "%*d": read, store nothing
    bool width_from_argument = false;
    bool precision_from_argument = false;
    int width = -1;
    int precision = -1;
    Length length = Length::none;
    char letter = 0;  // the conversion character
};

// Conversions and modifiers that VISA or C define but this layer does not build.
constexpr std::string_view kUnsupportedConversions = "aAbBnopyYtT[";
constexpr std::string_view kUnsupportedFlags = "#@!,";
constexpr std::string_view kUnsupportedLengths = "Lzjq";
constexpr std::string_view kIntegerConversions = "diuxX";
constexpr std::string_view kRealConversions = "fFeEgG";
constexpr int kLargestRealPrecision = 100;  // keeps every real within the conversion's own buffer
constexpr std::size_t kRealTextSize = 512;  // 309 integer digits + point + 100 decimals, with room
constexpr std::size_t kNumberTextSize = 128;

bool contains(std::string_view set, char c) { return c != '\0' && set.find(c) != std::string_view::npos; }

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int parse_count(const char *&p) {
    int value = 0;
    for (; is_digit(*p); ++p) value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (*p - '0');
    return value;
}

// Reads one conversion, p just past its '%', and leaves p past it.
ViStatus parse_conversion(const char *&p, Direction direction, Conversion *conv) {
    for (;; ++p) {
        if (direction == Direction::print && *p == '-') conv->left = true;
        else if (direction == Direction::print && *p == '+') conv->plus = true;
        else if (direction == Direction::print && *p == ' ') conv->space = true;
        else if (direction == Direction::print && *p == '0') conv->zero = true;
        else if (direction == Direction::scan && *p == '*') conv->suppress = true;
        else break;
    }
    if (contains(kUnsupportedFlags, *p)) return VI_ERROR_NSUP_FMT;
    if (direction == Direction::print && *p == '*') {
        conv->width_from_argument = true;
        ++p;
    } else if (is_digit(*p)) {
        conv->width = parse_count(p);
    }
    if (direction == Direction::print && *p == '.') {
        ++p;
        if (*p == '*') {
            conv->precision_from_argument = true;
            ++p;
        } else {
            conv->precision = parse_count(p);
        }
    }
    if (*p == 'h') {
        conv->length = Length::h;
        if (*++p == 'h') return VI_ERROR_NSUP_FMT;
    } else if (*p == 'l') {
        conv->length = Length::l;
        if (*++p == 'l') {
            conv->length = Length::ll;
            ++p;
        }
    } else if (contains(kUnsupportedLengths, *p)) {
        return VI_ERROR_NSUP_FMT;
    }
    conv->letter = *p;
    if (*p == '\0') return VI_ERROR_INV_FMT;
    ++p;

    const char c = conv->letter;
    const bool plain = conv->length == Length::none;
    if (contains(kIntegerConversions, c)) {
        return direction == Direction::scan && c == 'X' ? VI_ERROR_INV_FMT : VI_SUCCESS;
    }
    if (contains(kRealConversions, c)) {
        if (conv->length == Length::h || conv->length == Length::ll) return VI_ERROR_INV_FMT;
        if (conv->precision > kLargestRealPrecision) return VI_ERROR_NSUP_FMT;
        return VI_SUCCESS;
    }
    if (c == 'c' || c == 's') {
        if (!plain) return VI_ERROR_NSUP_FMT;  // wide characters
        // Without a width viScanf could not know the room of the caller's text.
        if (direction == Direction::scan && c == 's' && conv->width <= 0) return VI_ERROR_NSUP_FMT;
        return VI_SUCCESS;
    }
    if (c == '%') {
        const Conversion bare{};
        const bool decorated = conv->left || conv->plus || conv->space || conv->zero || conv->suppress ||
                               conv->width_from_argument || conv->precision_from_argument ||
                               conv->width != bare.width || conv->precision != bare.precision || !plain;
        return decorated ? VI_ERROR_INV_FMT : VI_SUCCESS;
    }
    return contains(kUnsupportedConversions, c) ? VI_ERROR_NSUP_FMT : VI_ERROR_INV_FMT;
}

// The whole format is checked before anything is sent or read.
ViStatus check_format(const char *format, Direction direction) {
    for (const char *p = format; *p;) {
        if (*p++ != '%') continue;
        Conversion conv;
        const ViStatus status = parse_conversion(p, direction, &conv);
        if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
}

struct Arguments {
    va_list list;
};

// ---- viPrintf ----

// Appends to the session's formatted write buffer, sending it whenever it is full.
class WriteSink {
public:
    explicit WriteSink(Session &session) : session_(session), start_(session.write_buffer.end) {}

    bool put(const char *data, std::size_t count) {
        FormattedBuffer &buffer = session_.write_buffer;
        while (count > 0) {
            if (buffer.end == buffer.capacity && !send(false)) return false;
            const std::size_t room = buffer.capacity - buffer.end;
            const std::size_t step = count < room ? count : room;
            std::memcpy(buffer.data.get() + buffer.end, data, step);
            buffer.end += step;
            data += step;
            count -= step;
        }
        return true;
    }

    bool put(std::string_view text) { return put(text.data(), text.size()); }

    bool fill(char c, std::size_t count) {
        char block[64];
        std::memset(block, c, sizeof block);
        for (; count > sizeof block; count -= sizeof block)
            if (!put(block, sizeof block)) return false;
        return put(block, count);
    }

    // Sends what is buffered as the end of a message.
    bool end_message() { return send(true); }

    // A conversion could not be made: what this call put in the buffer is dropped if none of it has
    // left yet; otherwise the rest of the broken text is dropped.
    ViStatus fail(ViStatus status) {
        session_.write_buffer.end = sent_ ? 0 : start_;
        status_ = status;
        return status;
    }

    ViStatus status() const { return status_; }

private:
    bool send(bool end) {
        sent_ = sent_ || session_.write_buffer.end > 0;
        status_ = flush_write_buffer(session_, end);
        return status_ >= VI_SUCCESS;
    }

    Session &session_;
    const std::size_t start_;
    bool sent_ = false;
    ViStatus status_ = VI_SUCCESS;
};

// One field as C lays it out: padding, sign, leading zeros, digits or text, padding.
bool put_field(WriteSink &out, const Conversion &conv, std::string_view sign, std::size_t zeros, std::string_view body,
               bool zero_pad) {
    const std::size_t length = sign.size() + zeros + body.size();
    const std::size_t width = conv.width > 0 ? static_cast<std::size_t>(conv.width) : 0;
    const std::size_t pad = width > length ? width - length : 0;
    if (!conv.left && !zero_pad && !out.fill(' ', pad)) return false;
    if (!out.put(sign)) return false;
    if (!conv.left && zero_pad && !out.fill('0', pad)) return false;
    if (!out.fill('0', zeros) || !out.put(body)) return false;
    return !conv.left || out.fill(' ', pad);
}

std::string_view sign_of(const Conversion &conv, bool negative) {
    if (negative) return "-";
    if (conv.plus) return "+";
    return conv.space ? " " : "";
}

void to_upper(char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

bool print_integer(WriteSink &out, const Conversion &conv, Arguments &args) {
    const char c = conv.letter;
    const bool is_signed = c == 'd' || c == 'i';
    bool negative = false;
    unsigned long long magnitude = 0;
    if (is_signed) {
        long long value = 0;
        switch (conv.length) {
        case Length::h: value = static_cast<short>(va_arg(args.list, int)); break;
        case Length::ll: value = va_arg(args.list, long long); break;
        default: value = va_arg(args.list, int); break;  // %ld is a ViInt32
        }
        negative = value < 0;
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    } else {
        switch (conv.length) {
        case Length::h: magnitude = static_cast<unsigned short>(va_arg(args.list, unsigned int)); break;
        case Length::ll: magnitude = va_arg(args.list, unsigned long long); break;
        default: magnitude = va_arg(args.list, unsigned int); break;
        }
    }
    char digits[24];
    std::size_t length = 0;
    if (!(conv.precision == 0 && magnitude == 0)) {
        const int base = c == 'x' || c == 'X' ? 16 : 10;
        length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
        if (c == 'X') to_upper(digits, length);
    }
    const std::size_t precision = conv.precision > 0 ? static_cast<std::size_t>(conv.precision) : 0;
    const std::size_t zeros = precision > length ? precision - length : 0;
    return put_field(out, conv, is_signed ? sign_of(conv, negative) : "", zeros, std::string_view(digits, length),
                     conv.zero && !conv.left && conv.precision < 0);
}

ViStatus print_real(WriteSink &out, const Conversion &conv, Arguments &args) {
    const double value = va_arg(args.list, double);
    if (conv.precision > kLargestRealPrecision) return out.fail(VI_ERROR_NSUP_FMT);
    const char c = conv.letter;
    const bool upper = c == 'F' || c == 'E' || c == 'G';
    char text[kRealTextSize];
    std::size_t length = 0;
    const bool finite = std::isfinite(value);
    if (!finite) {
        std::memcpy(text, std::isnan(value) ? "nan" : "inf", 3);
        length = 3;
    } else {
        const std::chars_format format = c == 'f' || c == 'F'   ? std::chars_format::fixed
                                         : c == 'e' || c == 'E' ? std::chars_format::scientific
                                                                : std::chars_format::general;
        const int precision = conv.precision >= 0 ? conv.precision : 6;
        const auto result = std::to_chars(text, text + sizeof text, std::fabs(value), format, precision);
        if (result.ec != std::errc()) return out.fail(VI_ERROR_NSUP_FMT);
        length = static_cast<std::size_t>(result.ptr - text);
    }
    if (upper) to_upper(text, length);
    const bool ok = put_field(out, conv, sign_of(conv, std::signbit(value)), 0, std::string_view(text, length),
                              conv.zero && !conv.left && finite);
    return ok ? VI_SUCCESS : out.status();
}

ViStatus print_formatted(Session &session, const char *format, Arguments &args) {
    ViStatus status = check_format(format, Direction::print);
    if (status < VI_SUCCESS) return status;
    WriteSink out(session);
    for (const char *p = format; *p;) {
        if (*p != '%') {
            // Literal text; a line feed in the format ends a message and leaves at once (VPP-4.3).
            const char *stop = p;
            while (*stop && *stop != '%' && *stop != '\n') ++stop;
            const bool line_feed = *stop == '\n';
            if (line_feed) ++stop;
            if (!out.put(p, static_cast<std::size_t>(stop - p))) return out.status();
            if (line_feed && !out.end_message()) return out.status();
            p = stop;
            continue;
        }
        ++p;
        Conversion conv;
        parse_conversion(p, Direction::print, &conv);
        if (conv.width_from_argument) {
            const int width = va_arg(args.list, int);
            conv.left = conv.left || width < 0;
            conv.width = width == INT_MIN ? INT_MAX : (width < 0 ? -width : width);
        }
        if (conv.precision_from_argument) {
            const int precision = va_arg(args.list, int);
            conv.precision = precision < 0 ? -1 : precision;
        }
        bool ok = true;
        switch (conv.letter) {
        case '%': ok = out.put("%", 1); break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args.list, int));
            ok = put_field(out, conv, "", 0, std::string_view(&c, 1), false);
            break;
        }
        case 's': {
            // The text goes out exactly: a '%' inside it is not a conversion.
            const char *text = va_arg(args.list, const char *);
            if (!text) return out.fail(VI_ERROR_USER_BUF);
            const std::size_t length =
                conv.precision >= 0 ? strnlen(text, static_cast<std::size_t>(conv.precision)) : std::strlen(text);
            ok = put_field(out, conv, "", 0, std::string_view(text, length), false);
            break;
        }
        default:
            if (contains(kIntegerConversions, conv.letter)) {
                ok = print_integer(out, conv, args);
            } else if ((status = print_real(out, conv, args)) < VI_SUCCESS) {
                return status;
            }
            break;
        }
        if (!ok) return out.status();
    }
    // VPP-4.3: with VI_FLUSH_ON_ACCESS the buffer leaves at the end of every call.
    if (session.write_buffer_mode == VI_FLUSH_ON_ACCESS && !out.end_message()) return out.status();
    return VI_SUCCESS;
}

// ---- viScanf ----

// The bytes of the formatted read buffer, filled by one read under the session's end rules
// whenever it runs dry. A message that ended (END indicator or termination character) is not
// read past within one call.
class ReadSource {
public:
    // The session's time-out bounds the whole scan, not each fill: an instrument that streams
    // blanks or digits without end cannot hold the call for ever.
    explicit ReadSource(Session &session) : session_(session), deadline_(timeout_ms_of(session.timeout_ms)) {}

    // The next byte, or -1 at the end of the message or after a failed read.
    int peek() {
        FormattedBuffer &buffer = session_.read_buffer;
        for (;;) {
            if (buffer.begin < buffer.end) {
                seen_buffer_ = true;
                return buffer.data[buffer.begin];
            }
            if (status_ < VI_SUCCESS || (seen_buffer_ && buffer.ended)) return -1;
            std::size_t room = buffer.capacity;
            if (seen_buffer_ && deadline_.passed()) {
                // Past the time-out nothing is waited for, but what has arrived is still read (with
                // VI_TMO_IMMEDIATE every fill after the first comes here); a stream without end is
                // cut where it stood when the time ran out.
                if (!late_) {
                    late_ = true;
                    late_room_ = std::max(kLateReadLeast, session_.pending_size() + session_.transport->bytes_available());
                }
                if (late_room_ == 0) {
                    status_ = VI_ERROR_TMO;
                    return -1;
                }
                room = std::min(room, late_room_);
            }
            std::size_t got = 0;
            const ViStatus status = read_message(session_, buffer.data.get(), room, &got, deadline_.remaining_ms());
            if (late_) late_room_ -= got;
            buffer.begin = 0;
            buffer.end = got;
            buffer.ended = status == VI_SUCCESS || status == VI_SUCCESS_TERM_CHAR;
            seen_buffer_ = true;
            if (status < VI_SUCCESS) status_ = status;
        }
    }

    void next() { ++session_.read_buffer.begin; }

    void skip_space() {
        while (is_space(peek())) next();
    }

    ViStatus status() const { return status_; }

private:
    // A link that cannot tell what has arrived (VXI-11 holds it at the server) may still give
    // this much past the time-out.
    static constexpr std::size_t kLateReadLeast = 64 * 1024;

    Session &session_;
    Deadline deadline_;
    bool seen_buffer_ = false;
    bool late_ = false;          // the time-out has passed
    std::size_t late_room_ = 0;  // bytes still to be read past it
    ViStatus status_ = VI_SUCCESS;
};

// Characters of one number, at most width of them (C's field width).
class NumberText {
public:
    NumberText(ReadSource &in, int width) : in_(in), left_(width > 0 ? width : INT_MAX) {}

    int peek() { return left_ > 0 ? in_.peek() : -1; }

    bool take_if(bool (*accept)(int)) {
        if (!accept(peek())) return false;
        if (length_ < sizeof text_ - 1) text_[length_] = static_cast<char>(in_.peek());
        else overflow_ = true;
        ++length_;
        in_.next();
        --left_;
        return true;
    }

    std::size_t length() const { return length_; }
    void cut(std::size_t length) { length_ = length; }
    bool overflow() const { return overflow_; }
    const char *text() const { return text_; }

private:
    ReadSource &in_;
    int left_;
    char text_[kNumberTextSize] = {};
    std::size_t length_ = 0;
    bool overflow_ = false;
};

bool is_sign(int c) { return c == '+' || c == '-'; }
bool is_point(int c) { return c == '.'; }
bool is_exponent(int c) { return c == 'e' || c == 'E'; }
bool is_zero(int c) { return c == '0'; }
bool is_x(int c) { return c == 'x' || c == 'X'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int digit_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Sign and digits (hexadecimal for %x, with an optional 0x). False when there are no digits.
bool scan_integer(ReadSource &in, const Conversion &conv, bool *negative, unsigned long long *magnitude) {
    in.skip_space();
    NumberText number(in, conv.width);
    number.take_if(is_sign);
    const bool hex = conv.letter == 'x';
    const std::size_t first_digit = number.length();
    bool any_digit = false;
    if (hex && number.take_if(is_zero)) {
        any_digit = true;
        number.take_if(is_x);
    }
    const std::size_t digits_from = number.length();
    while (number.take_if(hex ? is_hex_digit : is_digit)) any_digit = true;
    if (!any_digit || number.overflow()) return false;
    *negative = first_digit > 0 && number.text()[0] == '-';
    unsigned long long value = 0;
    const unsigned base = hex ? 16 : 10;
    for (std::size_t i = digits_from; i < number.length(); ++i) {
        const auto digit = static_cast<unsigned>(digit_value(number.text()[i]));
        value = value > (ULLONG_MAX - digit) / base ? ULLONG_MAX : value * base + digit;
    }
    *magnitude = value;
    return true;
}

// A real in decimal or exponential form. False when there is none.
bool scan_real(ReadSource &in, const Conversion &conv, double *value) {
    in.skip_space();
    NumberText number(in, conv.width);
    number.take_if(is_sign);
    bool any_digit = false;
    while (number.take_if(is_digit)) any_digit = true;
    if (number.take_if(is_point))
        while (number.take_if(is_digit)) any_digit = true;
    if (!any_digit) return false;
    const std::size_t mantissa_end = number.length();
    if (number.take_if(is_exponent)) {
        number.take_if(is_sign);
        bool exponent_digit = false;
        while (number.take_if(is_digit)) exponent_digit = true;
        if (!exponent_digit) number.cut(mantissa_end);  // "1e" is the number 1
    }
    if (number.overflow()) return false;
    const char *begin = number.text();
    const char *end = begin + number.length();
    if (*begin == '+') ++begin;
    double parsed = 0;
    const auto result = std::from_chars(begin, end, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end) return false;
    *value = parsed;
    return true;
}

template <class Target>
Target saturate(bool negative, unsigned long long magnitude) {
    constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<Target>::max());
    if (!negative) return magnitude > largest ? std::numeric_limits<Target>::max() : static_cast<Target>(magnitude);
    if (magnitude > largest + 1) return std::numeric_limits<Target>::min();
    return static_cast<Target>(-static_cast<long long>(magnitude - 1) - 1);
}

template <class Target>
ViStatus store(Arguments &args, const Conversion &conv, Target value) {
    if (conv.suppress) return VI_SUCCESS;
    Target *target = va_arg(args.list, Target *);
    if (!target) return VI_ERROR_USER_BUF;
    *target = value;
    return VI_SUCCESS;
}

// Result of one conversion: stored, found nothing (the scan stops), or failed.
enum class Outcome { stored, no_match, failed };

Outcome scan_conversion(ReadSource &in, const Conversion &conv, Arguments &args, ViStatus *status) {
    const char c = conv.letter;
    auto outcome_of = [&](ViStatus stored) {
        *status = stored;
        return stored < VI_SUCCESS ? Outcome::failed : Outcome::stored;
    };
    if (c == '%') {
        in.skip_space();
        if (in.peek() != '%') return Outcome::no_match;
        in.next();
        return Outcome::stored;
    }
    if (c == 'c' || c == 's') {
        char *target = conv.suppress ? nullptr : va_arg(args.list, char *);
        if (!conv.suppress && !target) return outcome_of(VI_ERROR_USER_BUF);
        const auto width = static_cast<std::size_t>(conv.width > 0 ? conv.width : 1);
        if (c == 's') in.skip_space();
        if (in.peek() < 0) return Outcome::no_match;
        std::size_t count = 0;
        while (count < width) {
            const int next = in.peek();
            if (next < 0 || (c == 's' && is_space(next))) break;
            if (target) target[count] = static_cast<char>(next);
            ++count;
            in.next();
        }
        if (c == 's' && target) target[count] = '\0';
        return count == width || c == 's' ? Outcome::stored : Outcome::no_match;
    }
    if (contains(kRealConversions, c)) {
        double value = 0;
        if (!scan_real(in, conv, &value)) return Outcome::no_match;
        if (conv.length == Length::l) return outcome_of(store<double>(args, conv, value));
        return outcome_of(store<float>(args, conv, static_cast<float>(value)));
    }
    bool negative = false;
    unsigned long long magnitude = 0;
    if (!scan_integer(in, conv, &negative, &magnitude)) return Outcome::no_match;
    if (c == 'd' || c == 'i') {
        // %i reads decimal like %d: an instrument's "010" is ten.
        switch (conv.length) {
        case Length::h: return outcome_of(store<short>(args, conv, saturate<short>(negative, magnitude)));
        case Length::ll: return outcome_of(store<long long>(args, conv, saturate<long long>(negative, magnitude)));
        default: return outcome_of(store<ViInt32>(args, conv, saturate<ViInt32>(negative, magnitude)));
        }
    }
    const unsigned long long bits = negative ? 0ULL - magnitude : magnitude;  // C: "-1" is all ones
    switch (conv.length) {
    case Length::h: return outcome_of(store<unsigned short>(args, conv, static_cast<unsigned short>(bits)));
    case Length::ll: return outcome_of(store<unsigned long long>(args, conv, bits));
    default: return outcome_of(store<ViUInt32>(args, conv, static_cast<ViUInt32>(bits)));
    }
}

ViStatus scan_formatted(Session &session, const char *format, Arguments &args) {
    ViStatus status = check_format(format, Direction::scan);
    if (status < VI_SUCCESS) return status;
    // A query still waiting in the write buffer leaves before its answer is awaited.
    if ((status = flush_write_buffer(session, true)) < VI_SUCCESS) return status;
    ReadSource in(session);
    for (const char *p = format; *p;) {
        if (is_space(static_cast<unsigned char>(*p))) {
            while (is_space(static_cast<unsigned char>(*p))) ++p;
            in.skip_space();
            continue;
        }
        if (*p != '%') {
            if (in.peek() != static_cast<unsigned char>(*p)) break;
            in.next();
            ++p;
            continue;
        }
        ++p;
        Conversion conv;
        parse_conversion(p, Direction::scan, &conv);
        // VISA reports no count of targets filled: a conversion that finds nothing ends the scan,
        // leaving its target and the following ones untouched.
        const Outcome outcome = scan_conversion(in, conv, args, &status);
        if (outcome == Outcome::failed) break;
        if (outcome == Outcome::no_match) {
            status = VI_SUCCESS;
            break;
        }
    }
    // VPP-4.3: with VI_FLUSH_ON_ACCESS what the call leaves unread in the buffer is discarded.
    if (session.read_buffer_mode == VI_FLUSH_ON_ACCESS) session.read_buffer.clear();
    if (status < VI_SUCCESS) return status;
    return in.status();
}

}  // namespace

ViStatus flush_write_buffer(Session &session, bool end) {
    FormattedBuffer &buffer = session.write_buffer;
    std::size_t count = buffer.end;
    if (count == 0) return VI_SUCCESS;
    if (end && appends_termchar(session)) buffer.data[count++] = session.termchar;  // the spare byte
    buffer.clear();
    return send_message(session, buffer.data.get(), count, end && session.send_end);
}

}  // namespace vqd4k18::platform

using namespace vqd4k18::platform;

ViStatus viPrintf(ViSession vi, ViString writeFmt, ...) {
    if (!writeFmt) return VI_ERROR_USER_BUF;
    va_list list;
    va_start(list, writeFmt);
    const ViStatus status = with_session(vi, false, [&](Session &session) {
        Arguments args;
        va_copy(args.list, list);
        const ViStatus printed = print_formatted(session, writeFmt, args);
        va_end(args.list);
        return printed;
    });
    va_end(list);
    return status;
}

ViStatus viScanf(ViSession vi, ViString readFmt, ...) {
    if (!readFmt) return VI_ERROR_USER_BUF;
    va_list list;
    va_start(list, readFmt);
    const ViStatus status = with_session(vi, false, [&](Session &session) {
        Arguments args;
        va_copy(args.list, list);
        const ViStatus scanned = scan_formatted(session, readFmt, args);
        va_end(args.list);
        return scanned;
    });
    va_end(list);
    return status;
}
