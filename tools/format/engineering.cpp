// Engineering notation: the exponent a multiple of three, named by its SI prefix.
#include "format/engineering.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vqd4k18::format {

namespace {

constexpr int kSignificantDigits = 4;

struct Prefix {
    int exponent;
    const char *name;
};
constexpr std::array<Prefix, 10> kPrefixes{{
    {-15, "f"}, {-12, "p"}, {-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""}, {3, "k"}, {6, "M"}, {9, "G"}, {12, "T"},
}};

bool takes_prefix(const std::string &unit) { return unit == "s" || unit == "V" || unit == "Hz" || unit == "A" || unit == "W"; }

std::string with_unit(const std::string &number, const std::string &unit) {
    return unit.empty() ? number : number + " " + unit;
}

// The mantissa written with kSignificantDigits digits, for a magnitude in [1, 1000).
std::string mantissa_text(double mantissa) {
    const double magnitude = std::fabs(mantissa);
    // The thresholds allow for the rounding of the division that made the mantissa.
    const int integer_digits = magnitude >= 99.995 ? 3 : magnitude >= 9.9995 ? 2 : 1;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", kSignificantDigits - integer_digits, mantissa);
    return text;
}

}  // namespace

std::string engineering(double value, const std::string &unit, double resolution) {
    if (std::isnan(value)) return "unknown";
    if (std::isinf(value)) return with_unit(value > 0 ? "inf" : "-inf", unit);
    if (value == 0.0 || std::fabs(value) < resolution) return with_unit("0", unit);
    if (!takes_prefix(unit)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*g", kSignificantDigits, value);
        return with_unit(text, unit);
    }
    // Rounded to four digits first, so that 999.96 becomes 1000 and takes the next prefix.
    char rounded_text[32];
    std::snprintf(rounded_text, sizeof rounded_text, "%.*e", kSignificantDigits - 1, value);
    const double rounded = std::strtod(rounded_text, nullptr);
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(rounded)) / 3.0)) * 3;
    const Prefix *chosen = &kPrefixes.front();
    for (const Prefix &p : kPrefixes)
        if (p.exponent <= exponent) chosen = &p;
    const double mantissa = rounded / std::pow(10.0, chosen->exponent);
    // Beyond the table's ends the mantissa leaves [1, 1000): written in full rather than lost.
    if (exponent < kPrefixes.front().exponent || exponent > kPrefixes.back().exponent) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*g", kSignificantDigits, mantissa);
        return std::string(text) + " " + chosen->name + unit;
    }
    return mantissa_text(mantissa) + " " + chosen->name + unit;
}

}  // namespace vqd4k18::format
