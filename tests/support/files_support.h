// Ground of the file tests: a fresh folder per test for the files the driver reads and writes on
// the computer, the instrument's file store, and faults that take a file's answer.
#pragma once

#include "sim/simulator.h"

#include <string>
#include <vector>

namespace vqd4k18::test {

// Made the current folder while it lives (the previous one comes back); removed with all it holds.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // The names in the folder (or in one of its subfolders), sorted, hidden ones included.
    std::vector<std::string> names(const std::string &subfolder = "") const;

private:
    std::string path_;
    std::string previous_cwd_;
};

void write_bytes(const std::string &path, const std::string &bytes);
// The file's bytes; "<missing>" when it cannot be read.
std::string read_bytes(const std::string &path);

// The instrument's file store.
void put_instrument_file(sim::Simulator &simulator, const std::string &name, const std::string &bytes);
std::string instrument_file(sim::Simulator &simulator, const std::string &name);  // "<missing>" when absent

// The fault, acting on the answer to the file query (after the listing that precedes it).
sim::Fault on_file_answer(sim::Fault fault);

}  // namespace vqd4k18::test
