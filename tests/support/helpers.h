// Small helpers that test files of every kind share: text search, whole files, IEEE 488.2
// definite-length blocks, and the reals that no range holds.
#pragma once

#include <limits>
#include <string>

namespace vqd4k18::test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The bytes of a file, empty when it cannot be read.
std::string read_whole_file(const std::string &path);

// data as a definite-length block: '#', the digit count, the length, the data.
std::string block_of(const std::string &data);

}  // namespace vqd4k18::test
