// What the simulated instrument spends per trace and per measurement it serves: from the
// acquisition it keeps, and with a new acquisition before each (where the signal is computed
// again). Process CPU time, medians of rounds taken in turns, printed with their ratios.
#include "sim/simulator.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace vqd4k18::sim {
namespace {

using test::median;

constexpr int kRounds = 15;
constexpr int kQueriesPerRound = 20;

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::size_t ask(Simulator &instrument, const std::string &message) {
    return instrument.exchange({}, message, std::chrono::steady_clock::now() + std::chrono::seconds(5)).bytes.size();
}

TEST(SimSpeed, TracesAndMeasurementsFromTheKeptAcquisition) {
    Simulator::Options options;
    options.record = false;
    Simulator instrument(std::move(options));
    ask(instrument, "FORM:DINT 1;:TRAC? INT1\r");
    struct Load {
        const char *name;
        const char *query;
        bool new_acquisition;
        std::vector<double> seconds;
    };
    Load loads[] = {
        {"trace, kept acquisition", "TRAC? INT1\r", false, {}},
        {"trace, new acquisition", "TRAC? INT1\r", true, {}},
        {"measurement, kept acquisition", "MEAS:FREQ? INT1\r", false, {}},
        {"measurement, new acquisition", "MEAS:FREQ? INT1\r", true, {}},
    };
    // A new acquisition: the noise is drawn anew, so nothing kept can be served.
    instrument.with_state([](State &s) { s.noise_v = 1e-3; });
    for (int round = 0; round < kRounds; ++round) {
        for (Load &load : loads) {
            const double start = cpu_seconds();
            for (int i = 0; i < kQueriesPerRound; ++i) {
                if (load.new_acquisition) instrument.with_state([](State &s) { ++s.acquisition_number; });
                ASSERT_GT(ask(instrument, load.query), 0u);
            }
            load.seconds.push_back((cpu_seconds() - start) / kQueriesPerRound);
        }
    }
    for (int pair = 0; pair < 2; ++pair) {
        const double kept = median(loads[2 * pair].seconds), fresh = median(loads[2 * pair + 1].seconds);
        std::printf("%-30s %8.1f us CPU\n%-30s %8.1f us CPU (%.1fx the kept one)\n", loads[2 * pair].name, kept * 1e6,
                    loads[2 * pair + 1].name, fresh * 1e6, fresh / kept);
    }
}

}  // namespace
}  // namespace vqd4k18::sim
