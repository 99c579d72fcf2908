// File-name rules: 8.3 lengths, the extension and what survives double quotes.
#include "core/names.h"

#include "platform/runtime.h"

#include <cstring>
#include <strings.h>

namespace vqd4k18 {

bool quotable_name(const char *name) {
    if (name == nullptr) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p == '"' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

bool bare_name(const char *name) {
    return name != nullptr && std::strpbrk(name, "/\\") == nullptr && std::strstr(name, "..") == nullptr;
}

bool name_too_long(const char *name) {
    const char *dot = std::strchr(name, '.');
    return dot && static_cast<std::size_t>(dot - name) > kLongestFileStem && std::strlen(name) > kLongestFileName;
}

}  // namespace vqd4k18

ViBoolean vqd4k18_invalidFilename(const char *filename, ViInt16 drive, const char *extension) {
    if (filename == nullptr || extension == nullptr) return VI_TRUE;
    // On the computer the name follows the last path separator of either kind.
    const char *name = drive == 0 ? vqd4k18::rt::path_name_part(filename) : filename;
    if (std::strlen(name) > vqd4k18::kLongestFileName) return VI_TRUE;
    const char *dot = std::strrchr(filename, '.');
    if (dot == nullptr || strcasecmp(dot, extension) != 0) return VI_TRUE;
    return VI_FALSE;
}
