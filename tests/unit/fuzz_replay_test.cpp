// Every seed and every input the fuzzers once broke the code with, fed again to the same
// harnesses: a harness that finds a broken invariant ends the test process.
#include "fuzz/harness.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace vqd4k18::fuzz {
// Test names carry the harness's name, not its bytes.
void PrintTo(const NamedHarness &harness, std::ostream *out) { *out << harness.name; }
}  // namespace vqd4k18::fuzz

namespace {

namespace fs = std::filesystem;
using vqd4k18::fuzz::kHarnesses;
using vqd4k18::fuzz::NamedHarness;

std::vector<fs::path> inputs_of(const std::string &name) {
    std::vector<fs::path> files;
    for (const char *folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(VQD4K18_FUZZ_DIR) / folder / name;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<NamedHarness> {};

TEST_P(FuzzReplay, EverySeedAndRegressionHolds) {
    const NamedHarness harness = GetParam();
    const std::vector<fs::path> files = inputs_of(harness.name);
    ASSERT_FALSE(files.empty()) << "no seed corpus for " << harness.name;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.string());
        const std::string bytes = vqd4k18::test::read_whole_file(file);
        harness.run(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn(kHarnesses),
                         [](const ::testing::TestParamInfo<NamedHarness> &info) { return std::string(info.param.name); });

}  // namespace
