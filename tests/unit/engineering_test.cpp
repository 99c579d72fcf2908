// Engineering notation as the program and the web page print readings.
#include "format/engineering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vqd4k18::format::engineering;

namespace {

struct Case {
    double value;
    const char *unit;
    double resolution;
    const char *text;
};

TEST(Engineering, ReadingsAsPeopleReadThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.000295167, "s", 0, "295.2 us"},
        {1000, "Hz", 0, "1.000 kHz"},
        {999.96, "Hz", 0, "1.000 kHz"},  // rounding carries into the next prefix
        {999.94, "Hz", 0, "999.9 Hz"},
        {1, "V", 0, "1.000 V"},
        {0.001, "V", 0, "1.000 mV"},
        {0.00099999, "V", 0, "1.000 mV"},
        {-0.0125, "V", 0, "-12.50 mV"},
        {12.5e6, "Hz", 0, "12.50 MHz"},
        {1e-9, "s", 0, "1.000 ns"},
        {2e-15, "s", 0, "2.000 fs"},
        {0, "V", 0, "0 V"},
        {-0.0, "V", 0, "0 V"},
        {1.22465e-16, "V", 1e-6, "0 V"},  // below the instrument's resolution
        {-3e-7, "V", 1e-6, "0 V"},
        {2e-6, "V", 1e-6, "2.000 uV"},
        {nan, "V", 0, "unknown"},
        {inf, "V", 0, "inf V"},
        {-inf, "s", 0, "-inf s"},
        {5e15, "Hz", 0, "5000 THz"},  // past the last prefix: the number in full
        {50.25, "%", 0, "50.25 %"},   // units without prefixes
        {-90, "deg", 0, "-90 deg"},
        {12, "", 0, "12"},
    };
    for (const Case &c : cases) EXPECT_EQ(engineering(c.value, c.unit, c.resolution), c.text) << c.value << " " << c.unit;
}

}  // namespace
