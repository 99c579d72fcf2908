// Reads input 1's trace through the driver (vqd4k18_readChToArr) round after round, for timing a
// path to the instrument and for loading it from several processes at once. With several
// resources each round reads one trace from each in turn, so that a change in the machine's load
// weighs on every path alike.
//
// usage: trace_rounds ROUNDS RESOURCE [RESOURCE...]
// Prints a line per resource, "<fastest round in seconds> <median round in seconds> <rounds that
// succeeded> <samples>"; exits 1 at the first round that fails, after printing its status.
#include "vqd4k18.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Path {
    const char *resource;
    ViSession vi = VI_NULL;
    std::vector<double> seconds;
    ViInt32 samples = 0;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const int rounds = std::atoi(argv[1]);
    std::vector<Path> paths;
    for (int i = 2; i < argc; ++i) paths.push_back(Path{argv[i], VI_NULL, {}, 0});
    for (Path &path : paths) {
        const ViStatus status = vqd4k18_init(const_cast<ViRsrc>(path.resource), VI_FALSE, &path.vi);
        if (status < VI_SUCCESS) {
            std::printf("init %s 0x%08X\n", path.resource, static_cast<unsigned>(status));
            return 1;
        }
    }
    std::vector<ViReal64> volts(200000);
    ViReal64 x_start = 0, x_increment = 0;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        for (Path &path : paths) {
            const auto start = std::chrono::steady_clock::now();
            const ViStatus status =
                vqd4k18_readChToArr(path.vi, 0, volts.data(), &path.samples, &x_start, &x_increment);
            if (status < VI_SUCCESS) {
                std::printf("%s round %d 0x%08X\n", path.resource, round, static_cast<unsigned>(status));
                failed = true;
                break;
            }
            path.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    for (Path &path : paths) {
        vqd4k18_close(path.vi);
        std::vector<double> sorted = path.seconds;
        std::sort(sorted.begin(), sorted.end());
        const double fastest = sorted.empty() ? 0 : sorted.front();
        const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        std::printf("%.9f %.9f %d %d\n", fastest, median, static_cast<int>(path.seconds.size()),
                    static_cast<int>(path.samples));
    }
    return failed ? 1 : 0;
}
