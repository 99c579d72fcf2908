// The file tests' ground: temporary folders, file bytes and the instrument's file store.
#include "support/files_support.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <unistd.h>

namespace vqd4k18::test {

// Gives a test its own working folder, and reads and writes files on the computer and in the
// simulator's store. TempFolder notes the current folder before entering its own, and its
// destructor goes back; the store helpers reach the simulator's state through with_state.
TempFolder::TempFolder() {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) previous_cwd_ = cwd;
    if (path().empty()) return;
    EXPECT_EQ(::chdir(path().c_str()), 0);
}

TempFolder::~TempFolder() {
    // Runs before the base class's destructor, so the process has left the folder by then.
    if (!previous_cwd_.empty()) (void)::chdir(previous_cwd_.c_str());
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
        // Returned as a copy, so no pointer into the state outlives with_state.
        const std::string *file = s.find_file(name);
        return file ? *file : std::string("<missing>");
    });
}

sim::Fault on_file_answer(sim::Fault fault) {
    fault.next_answer_to = "MMEMory:DATA";
    return fault;
}

}  // namespace vqd4k18::test
