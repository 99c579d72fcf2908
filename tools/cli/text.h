// Text from the instrument made safe for a terminal and for JSON.
#pragma once

#include <string>
#include <string_view>

namespace vqd4k18::cli {

// Control characters (and bytes that are not UTF-8) written as escapes, \r, \n, \t or \xNN, so
// an answer can never drive the terminal it is printed on.
std::string printable(std::string_view text);
// Valid UTF-8: each byte that is not part of a well-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace vqd4k18::cli
