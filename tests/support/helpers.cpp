// Small helpers that test files of every kind share.
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdio.h>

namespace vqd4k18::test {

// Reads whole files, keeps a temporary folder, counts substrings, builds definite-length blocks
// and picks a median. The free functions hold no state and do not depend on each other.
// TemporaryFolder carries the one lasting value, path_, which is filled in only after the folder
// has been made and tells the destructor what to delete.
std::string read_whole_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and pattern
    // holds the real path afterwards.
    std::string pattern = ::testing::TempDir() + "vqd4k18-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
        // path_ stays empty here, which the destructor reads as nothing to remove.
        return;
    }
    path_ = pattern;
}

// FTW_DEPTH hands over the contents of a folder before the folder itself, because remove deletes
// only empty directories. FTW_PHYS removes a symbolic link instead of following it out of the
// folder.
TemporaryFolder::~TemporaryFolder() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(), [](const char *path, const struct stat *, int, FTW *) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> TemporaryFolder::names(const std::string &subfolder) const {
    std::vector<std::string> names;
    const std::string folder = subfolder.empty() ? path_ : path_ + "/" + subfolder;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order, so sorting is what lets a test compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    // Stepping by one instead of by the length of part counts overlaps: "aa" in "aaa" is found at
    // 0 and 1, giving 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string block_of(const std::string &data) {
    const std::string length = std::to_string(data.size());
    // Twelve bytes of data have the length "12", which has two digits, so the block starts with
    // "#212".
    return "#" + std::to_string(length.size()) + length + data;
}

double median(std::vector<double> values) {
    // A partial sort is enough: it puts the right value at index size / 2. For 4, 1, 3, 2 that is
    // index 2, the value 3. values is a copy, so the caller's order is kept.
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

}  // namespace vqd4k18::test
