// How long this project's VISA layer takes to read one answer: opens the resource, sends the
// query and reads the whole answer, as many times as asked, and prints the best time in
// seconds and the bytes of the answer.
#include "platform/visa.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    const int runs = std::atoi(argv[3]);
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, argv[1], 0, 0, &vi) < VI_SUCCESS) return 1;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
    std::vector<unsigned char> answer(4 << 20);
    double best = 1e9;
    ViUInt32 got = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ViUInt32 sent = 0;
        if (viWrite(vi, reinterpret_cast<ViBuf>(argv[2]), static_cast<ViUInt32>(std::strlen(argv[2])), &sent) <
                VI_SUCCESS ||
            viRead(vi, answer.data(), static_cast<ViUInt32>(answer.size()), &got) != VI_SUCCESS)
            return 1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    viClose(rm);
    std::printf("%.9f %u\n", best, got);
    return 0;
}
