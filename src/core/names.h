// The rules a file name must follow before it goes into a command, shared by the hardcopy and
// the file operations.
#pragma once

#include "platform/visa.h"

#include <cstddef>

namespace vqd4k18 {

constexpr std::size_t kLongestFileName = 12;  // 8.3
constexpr std::size_t kLongestFileStem = 8;

// Instrument file names travel between double quotes; a quote or a control character would
// change what the command does.
bool quotable_name(const char *name);

// An instrument file name named as the source of a copy to the computer becomes a computer path:
// only a bare name (no '/', no '\\', no "..") keeps the copy in the place the caller chose.
bool bare_name(const char *name);

// The length rule of a file copied between computer and instrument: too long only when both its
// stem and its whole exceed the 8.3 form.
bool name_too_long(const char *name);

}  // namespace vqd4k18

// True when filename breaks the file-name rule for the drive and the expected extension
// (".TRC" or ".CFG").
ViBoolean vqd4k18_invalidFilename(const char *filename, ViInt16 drive, const char *extension);
