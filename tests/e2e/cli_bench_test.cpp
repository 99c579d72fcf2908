// vqd4k18 bench end to end: every figure measured against the instrument, each exchange whole.
#include "support/cli_fixture.h"

#include <regex>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliBench = CliTest;

// The number after "key": in the first object that follows `name`.
double figure(const std::string &json, const std::string &name, const std::string &key) {
    std::smatch m;
    const std::regex pattern("\"name\":\"" + std::regex_replace(name, std::regex(R"([*?])"), R"(\$&)") +
                             "\"[^}]*\"" + key + "\":([-0-9.e+]+)");
    return std::regex_search(json, m, pattern) ? std::stod(m[1]) : -1;
}

TEST_F(CliBench, MeasuresEachExchangeThroughTheDriverAndBare) {
    const CliRun r = run({"bench", "--rounds", "2", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"resource\":\"ASRL7::INSTR\""), std::string::npos) << r.out;
    for (const char *name : {"*IDN? round trips", "trace reads", "configuration calls"}) {
        EXPECT_GT(figure(r.out, name, "driver_per_s"), 0) << name << "\n" << r.out;
        EXPECT_GT(figure(r.out, name, "bare_per_s"), 0) << name;
        EXPECT_GT(figure(r.out, name, "ratio"), 0) << name;
    }
    // The trace answer as the instrument sends it: the record and the five bytes after it.
    EXPECT_EQ(figure(r.out, "trace reads", "bytes"), 200047) << r.out;
    // Every answer was read whole: the last bytes received are the last status query's, and
    // the instrument still answers at once.
    EXPECT_TRUE(received_ends_with("*ESR?\r"));
    EXPECT_EQ(run({"raw", "*IDN?"}).exit_code, 0);
}

TEST_F(CliBench, RefusesACountOfRoundsOutsideItsRange) {
    for (const char *rounds : {"0", "1001", "x"}) {
        const CliRun r = run({"bench", "--rounds", rounds});
        EXPECT_EQ(r.exit_code, 2) << rounds;
        EXPECT_NE(r.err.find("--rounds"), std::string::npos) << r.err;
    }
}

}  // namespace
