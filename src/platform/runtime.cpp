// The run-time helpers: bounded formatting, number scanning, pattern search, files, paths, delay.
#include "platform/runtime.h"

#include <atomic>
#include <charconv>
#include <clocale>
#include <limits>
#include <locale.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vqd4k18::rt {

namespace {

// The C locale for this thread while it lives: the instrument and the files read numbers with a
// decimal point, whatever locale the calling program chose.
class CLocaleNumbers {
public:
    // uselocale changes the calling thread only and returns the locale it replaces, which the
    // destructor puts back. If the C locale could not be created, previous_ stays null and both
    // ends leave the thread as it was.
    CLocaleNumbers() : previous_(c_locale() ? ::uselocale(c_locale()) : nullptr) {}
    ~CLocaleNumbers() {
        if (previous_) ::uselocale(previous_);
    }
    CLocaleNumbers(const CLocaleNumbers &) = delete;
    CLocaleNumbers &operator=(const CLocaleNumbers &) = delete;

private:
    static locale_t c_locale() {
        // Created on first use, shared by all threads and kept for the life of the process, so
        // formatting does not build a locale each time.
        static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
        return locale;
    }
    locale_t previous_;
};

}  // namespace

bool vformat(char *dst, std::size_t cap, std::size_t *len, const char *tmpl, va_list args) {
    // With no room at all, not even the NUL that marks a failure can be written, so dst is left
    // alone.
    if (cap == 0) return false;
    const CLocaleNumbers c_numbers;
    const int n = std::vsnprintf(dst, cap, tmpl, args);
    // vsnprintf returns the length the whole text needs, without the NUL. With cap 8, seven
    // characters fit; a result of 8 means the last one was cut, so the text is dropped and *len
    // keeps its old value.
    if (n < 0 || static_cast<std::size_t>(n) >= cap) {
        dst[0] = '\0';
        return false;
    }
    if (len) *len = static_cast<std::size_t>(n);
    return true;
}

bool format(char *dst, std::size_t cap, std::size_t *len, const char *tmpl, ...) {
    va_list args;
    va_start(args, tmpl);
    const bool done = vformat(dst, cap, len, tmpl, args);
    va_end(args);
    return done;
}

namespace {

std::size_t skip_blanks(const char *text, std::size_t len, std::size_t i) {
    while (i < len && text[i] != '\0' && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
}

bool is_digit_at(const char *text, std::size_t len, std::size_t i) {
    // isdigit is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    return i < len && text[i] != '\0' && std::isdigit(static_cast<unsigned char>(text[i]));
}

std::size_t skip_digits(const char *text, std::size_t len, std::size_t i) {
    while (is_digit_at(text, len, i)) ++i;
    return i;
}

bool is_sign_at(const char *text, std::size_t len, std::size_t i) {
    return i < len && (text[i] == '+' || text[i] == '-');
}

}  // namespace

bool scan_int(const char *text, std::size_t len, std::int32_t *out, std::size_t *consumed) {
    std::size_t i = skip_blanks(text, len, 0);
    bool negative = false;
    if (is_sign_at(text, len, i)) negative = text[i++] == '-';
    // A lone sign, blanks only or an empty text ends here, before *out or *consumed is written.
    if (!is_digit_at(text, len, i)) return false;
    // Accumulate in 64 bits and keep the low 32, as a 32-bit target of a text scan would.
    std::uint64_t value = 0;
    // Unsigned overflow wraps modulo 2^64, which leaves the low 32 bits right however many digits
    // come: "4294967295" gives -1.
    for (; is_digit_at(text, len, i); ++i) value = value * 10u + static_cast<unsigned>(text[i] - '0');
    // Two's complement negation without signed overflow: for "-5" the low 32 bits become
    // 0xFFFFFFFB, which reads as -5.
    if (negative) value = ~value + 1u;
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    if (consumed) *consumed = i;
    return true;
}

// Finds the extent of the number by hand, then converts just that stretch. For "-1.5e3x" the
// digits begin at index 1 and the scan stops at 6, so *out is -1500 and *consumed is 6.
bool scan_real(const char *text, std::size_t len, double *out, std::size_t *consumed) {
    const std::size_t start = skip_blanks(text, len, 0);
    std::size_t i = start;
    const bool negative = i < len && text[i] == '-';
    if (is_sign_at(text, len, i)) ++i;
    const std::size_t int_begin = i;
    i = skip_digits(text, len, i);
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    bool digits = i > int_begin;
    if (i < len && text[i] == '.') {
        const std::size_t frac_begin = ++i;
        i = skip_digits(text, len, i);
        digits = digits || i > frac_begin;
    }
    if (!digits) return false;
    bool negative_exponent = false;
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        negative_exponent = e < len && text[e] == '-';
        if (is_sign_at(text, len, e)) ++e;
        // An 'e' without digits after it is not part of the number: "12e+" gives 12 with *consumed
        // at 2.
        if (is_digit_at(text, len, e)) i = skip_digits(text, len, e);
        else negative_exponent = false;
    }
    // from_chars reads the C format whatever the locale; it takes no '+' and leaves the target
    // alone out of range, where a real beyond a double becomes infinite and one below it zero.
    // Within 128 characters only the exponent's sign tells overflow from underflow.
    constexpr std::size_t kLongestNumber = 128;
    const std::size_t magnitude_at = int_begin;
    // Longer text could defeat the sign test below: a 1 with 400 zeros and then "e-5" overflows
    // although its exponent is negative.
    if (i - start >= kLongestNumber) return false;
    double value = 0;
    const auto result = std::from_chars(text + magnitude_at, text + i, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (result.ec != std::errc() || result.ptr != text + i)
        return false;
    *out = negative ? -value : value;
    if (consumed) *consumed = i;
    return true;
}

std::size_t length_to_nul(const unsigned char *data, std::size_t len) {
    const void *nul = std::memchr(data, 0, len);
    return nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - data) : len;
}

long find_pattern(const unsigned char *data, std::size_t len, const char *pattern, bool ignore_case,
                  bool from_right, bool stop_at_nul) {
    if (stop_at_nul) len = length_to_nul(data, len);
    const std::size_t plen = std::strlen(pattern);
    // Also keeps len - plen below from wrapping around, as both are unsigned.
    if (plen == 0 || plen > len) return -1;
    auto matches_at = [&](std::size_t at) {
        for (std::size_t k = 0; k < plen; ++k) {
            unsigned char a = data[at + k];
            unsigned char b = static_cast<unsigned char>(pattern[k]);
            if (ignore_case) {
                a = static_cast<unsigned char>(std::tolower(a));
                b = static_cast<unsigned char>(std::tolower(b));
            }
            if (a != b) return false;
        }
        return true;
    };
    const std::size_t last = len - plen;
    if (from_right) {
        // Decrementing inside the test lets the unsigned index reach 0 without wrapping: with last
        // at 3 it visits 3, 2, 1, 0.
        for (std::size_t at = last + 1; at-- > 0;)
            if (matches_at(at)) return static_cast<long>(at);
    } else {
        for (std::size_t at = 0; at <= last; ++at)
            if (matches_at(at)) return static_cast<long>(at);
    }
    return -1;
}

bool file_size(const char *path, std::uint64_t *size) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; a directory or device does
    // not.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool read_file_prefix(const char *path, unsigned char *dst, std::size_t max, std::size_t *got) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t total = 0;
    bool ok = true;
    while (total < max) {
        const ssize_t n = ::read(fd, dst + total, max - total);
        // A signal arrived before any byte was read; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        // End of file before max bytes: still a success, with *got telling how many came.
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // After a failed read dst may hold the first bytes, but *got is not touched.
    if (ok) *got = total;
    return ok;
}

bool remove_file(const char *path) { return ::unlink(path) == 0; }

// Returns a pointer into path, so it lives only as long as path does. A path without separators
// comes back whole; one that ends in a separator gives an empty string.
const char *path_name_part(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

namespace {
std::atomic<DelayHook> delay_hook{nullptr};
}

void delay(double seconds) {
    // Loaded once, so a hook cleared by another thread between the test and the call cannot become
    // a null call. The hook also gets zero and negative times.
    if (DelayHook hook = delay_hook.load()) {
        hook(seconds);
        return;
    }
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void set_delay_hook(DelayHook hook) { delay_hook.store(hook); }

}  // namespace vqd4k18::rt
