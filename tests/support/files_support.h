// Ground of the file tests: a fresh folder per test for the files the driver reads and writes on
// the computer, the instrument's file store, and faults that take a file's answer.
#pragma once

#include "sim/simulator.h"
#include "support/helpers.h"

#include <string>
#include <vector>

namespace vqd4k18::test {

// A temporary folder made the current folder while it lives (the previous one comes back).
class TempFolder : public TemporaryFolder {
public:
    TempFolder();
    ~TempFolder();

    std::string operator/(const std::string &name) const { return file(name); }

private:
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
