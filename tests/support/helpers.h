// Small helpers that test files of every kind share: text search, whole files, temporary folders,
// IEEE 488.2 definite-length blocks, the reals that no range holds, and the median of timed rounds.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace vqd4k18::test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// How many times part starts in text, overlaps counted.
std::size_t count_of(const std::string &text, const std::string &part);

// The bytes of a file, empty when it cannot be read.
std::string read_whole_file(const std::string &path);

// A fresh empty folder under the system's temporary folder, removed with all it holds.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // The names in the folder (or in one of its subfolders), sorted, hidden ones included.
    std::vector<std::string> names(const std::string &subfolder = "") const;

private:
    std::string path_;
};

// data as a definite-length block: '#', the digit count, the length, the data.
std::string block_of(const std::string &data);

// The middle value (the upper one of an even count); values must not be empty.
double median(std::vector<double> values);

}  // namespace vqd4k18::test
