// The file-name rule and the quotable-name check over any text: the rule as written (the name
// part at most 12 characters, the extension from the last dot equal to the expected one in any
// case), and no read past the name's NUL.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "core/names.h"

#include <cctype>
#include <cstring>
#include <string>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "filename";
constexpr const char *kExtensions[] = {".TRC", ".CFG"};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool breaks_rule(std::string_view filename, ViInt16 drive, std::string_view extension) {
    std::string_view name = filename;
    if (drive == 0) {
        const std::size_t separator = filename.find_last_of("\\/");
        if (separator != std::string_view::npos) name = filename.substr(separator + 1);
    }
    if (name.size() > 12) return true;
    const std::size_t dot = filename.rfind('.');
    return dot == std::string_view::npos || !equal_ignoring_case(filename.substr(dot), extension);
}

}  // namespace

void filename(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t mode = in.byte();
    const auto drive = static_cast<ViInt16>(mode & 1 ? 1 : (mode & 2 ? 0 : static_cast<std::int8_t>(mode)));
    const char *extension = kExtensions[(mode >> 2) & 1];
    const std::string text(in.until(0));

    GuardedBuffer guarded(text.size() + 1);
    std::memcpy(guarded.data(), text.c_str(), text.size() + 1);
    const char *name = reinterpret_cast<const char *>(guarded.data());

    const ViBoolean invalid = vqd4k18_invalidFilename(name, drive, extension);
    FUZZ_CHECK(kName, invalid == VI_TRUE || invalid == VI_FALSE);
    FUZZ_CHECK(kName, (invalid == VI_TRUE) == breaks_rule(text, drive, extension));

    bool quotable = true;
    for (unsigned char c : text) quotable = quotable && c != '"' && c >= 0x20 && c != 0x7F;
    FUZZ_CHECK(kName, quotable_name(name) == quotable);
}

}  // namespace vqd4k18::fuzz
