// The libFuzzer entry of one harness, chosen when the target is built.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vqd4k18::fuzz::FUZZ_HARNESS(data, size);
    return 0;
}
