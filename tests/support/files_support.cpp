// The file tests' ground: temporary folders, file bytes and the instrument's file store.
#include "support/files_support.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace vqd4k18::test {

namespace {

void remove_tree(const std::string &path) {
    if (DIR *dir = ::opendir(path.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st;
            if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                remove_tree(child);
            } else {
                ::unlink(child.c_str());
            }
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

}  // namespace

TempFolder::TempFolder() {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) previous_cwd_ = cwd;
    std::string pattern = ::testing::TempDir() + "vqd4k18-files-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
        return;
    }
    path_ = pattern;
    EXPECT_EQ(::chdir(path_.c_str()), 0);
}

TempFolder::~TempFolder() {
    if (!previous_cwd_.empty()) (void)::chdir(previous_cwd_.c_str());
    if (!path_.empty()) remove_tree(path_);
}

std::vector<std::string> TempFolder::names(const std::string &subfolder) const {
    std::vector<std::string> names;
    const std::string folder = subfolder.empty() ? path_ : path_ + "/" + subfolder;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void write_bytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string read_bytes(const std::string &path) {
    if (::access(path.c_str(), R_OK) != 0) return "<missing>";
    return read_whole_file(path);
}

void put_instrument_file(sim::Simulator &simulator, const std::string &name, const std::string &bytes) {
    simulator.with_state([&](sim::State &s) { s.store_file(name, bytes); });
}

std::string instrument_file(sim::Simulator &simulator, const std::string &name) {
    return simulator.with_state([&](sim::State &s) {
        const std::string *file = s.find_file(name);
        return file ? *file : std::string("<missing>");
    });
}

sim::Fault on_file_answer(sim::Fault fault) {
    fault.next_answer_to = "MMEMory:DATA";
    return fault;
}

}  // namespace vqd4k18::test
