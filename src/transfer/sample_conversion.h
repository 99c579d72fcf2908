// The decoder's inner loop: big-endian signed 32-bit counts into volts. The widest path this
// processor runs is chosen once, at the first call; every path gives the same bits.
#pragma once

#include <cstddef>

namespace vqd4k18::transfer {

// volts[i] = (count[i] - zero_count) * volts_per_count for `count` samples of 4 bytes each.
void counts_to_volts(const unsigned char *samples, std::size_t count, double zero_count, double volts_per_count,
                     double *volts);

// The same one sample at a time, on any processor: what the wider paths must equal.
void counts_to_volts_portable(const unsigned char *samples, std::size_t count, double zero_count,
                              double volts_per_count, double *volts);

}  // namespace vqd4k18::transfer
