// Reads input 1's trace through the driver (vqd4k18_readChToArr) round after round, for timing a
// path to the instrument and for loading it from several processes at once.
//
// usage: trace_rounds RESOURCE ROUNDS
// Prints "<fastest round in seconds> <rounds that succeeded> <samples>"; exits 1 at the first
// round that fails, after printing its status.
#include "vqd4k18.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const int rounds = std::atoi(argv[2]);
    ViSession vi = VI_NULL;
    ViStatus status = vqd4k18_init(argv[1], VI_FALSE, &vi);
    if (status < VI_SUCCESS) {
        std::printf("init 0x%08X\n", static_cast<unsigned>(status));
        return 1;
    }
    std::vector<ViReal64> volts(200000);
    ViInt32 samples = 0;
    ViReal64 x_start = 0, x_increment = 0;
    double fastest = 1e9;
    int done = 0;
    for (; done < rounds; ++done) {
        const auto start = std::chrono::steady_clock::now();
        status = vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &x_start, &x_increment);
        if (status < VI_SUCCESS) {
            std::printf("round %d 0x%08X\n", done, static_cast<unsigned>(status));
            break;
        }
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    vqd4k18_close(vi);
    std::printf("%.9f %d %d\n", fastest, done, static_cast<int>(samples));
    return done == rounds ? 0 : 1;
}
