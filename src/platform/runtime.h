// Small run-time helpers that give each call site of the driver the behaviour it relies on:
// bounded formatting, number scanning, pattern search, file and path helpers, delay. Files are
// written through platform/atomic_file.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vqd4k18::rt {

// printf-style formatting into dst[cap]. On success the text is NUL-terminated and its length
// (without the NUL) goes to *len. When it would not fit, nothing usable is left (dst[0] = 0)
// and the result is false: no silent truncation.
// Numbers are written in the C locale's form whatever the process locale.
bool format(char *dst, std::size_t cap, std::size_t *len, const char *tmpl, ...)
    __attribute__((format(printf, 4, 5)));
bool vformat(char *dst, std::size_t cap, std::size_t *len, const char *tmpl, va_list args)
    __attribute__((format(printf, 4, 0)));

// Text scanning over text[0..len) (stopping early at a NUL). Leading spaces and tabs are
// skipped; then a sign and digits (integers), or a real in decimal or exponential form with a
// decimal point whatever the process locale.
// *consumed, when given, receives the index just past the number. False when no number is there;
// the target is then untouched.
bool scan_int(const char *text, std::size_t len, std::int32_t *out, std::size_t *consumed = nullptr);
bool scan_real(const char *text, std::size_t len, double *out, std::size_t *consumed = nullptr);

// Index of the first (or last, from_right) occurrence of pattern within data[0..len), or -1.
// The window ends early at the first NUL when stop_at_nul is set.
long find_pattern(const unsigned char *data, std::size_t len, const char *pattern, bool ignore_case,
                  bool from_right = false, bool stop_at_nul = false);

// Bytes before the first NUL within data[0..len).
std::size_t length_to_nul(const unsigned char *data, std::size_t len);

// Files on the computer.
bool file_size(const char *path, std::uint64_t *size);  // false when there is no such file
// Reads at most max bytes from the start of the file; false when it cannot be opened or read.
bool read_file_prefix(const char *path, unsigned char *dst, std::size_t max, std::size_t *got);
bool remove_file(const char *path);
// The text after the last '\' or '/'.
const char *path_name_part(const char *path);

// Pauses the calling thread. Tests may replace the pause where it is not what they test.
void delay(double seconds);
using DelayHook = void (*)(double seconds);
void set_delay_hook(DelayHook hook);  // nullptr restores the real pause

}  // namespace vqd4k18::rt
