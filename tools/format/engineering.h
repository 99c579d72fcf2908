// Numbers as people read them off an instrument: engineering notation with SI prefixes.
#pragma once

#include <string>

namespace vqd4k18::format {

// value with unit, four significant digits and the SI prefix that puts the number in [1, 1000):
// "295.2 us", "1.000 kHz", "-12.50 mV". A value whose magnitude is below resolution (the
// instrument's smallest step; 0 for none) reads "0 V", as does zero. NaN reads "unknown", the
// infinities "inf V" and "-inf V". Units without SI prefixes ("%", "deg", "" for a count) are
// written with four significant digits and no prefix.
std::string engineering(double value, const std::string &unit, double resolution = 0.0);

}  // namespace vqd4k18::format
