// The human names of timebases, ranges and measurements, and the driver's values for them.
#include "names.h"

#include <array>
#include <strings.h>

namespace vqd4k18::cli {

namespace {

// Turns the names a user types into the driver's index values and back, by keeping each table in
// the driver's order: a row's position is its value, so rows cannot be moved or dropped freely.
// Looking up a name ignores case and gives nothing when it is unknown, while looking up an index
// outside the table throws. Counts and lists of names are taken from the same tables and follow
// any change to them. Pre-trigger limits are worked out from the timebase's row.
constexpr double kNs = 1e-9, kUs = 1e-6, kMs = 1e-3, kS = 1.0;

// Row i is the driver's timebase i ("1E-9" ... "200"); the pre-trigger goes in the row's unit.
constexpr std::array<Timebase, 35> kTimebases{{
    {"1ns", 1, kNs, "ns"},     {"2ns", 2, kNs, "ns"},     {"5ns", 5, kNs, "ns"},
    {"10ns", 10, kNs, "ns"},   {"25ns", 25, kNs, "ns"},   {"50ns", 50, kNs, "ns"},
    {"125ns", 125, kNs, "ns"}, {"250ns", 250, kNs, "ns"}, {"500ns", 500, kNs, "ns"},
    {"1us", 1, kUs, "us"},     {"2.5us", 2.5, kUs, "us"}, {"5us", 5, kUs, "us"},
    {"10us", 10, kUs, "us"},   {"25us", 25, kUs, "us"},   {"50us", 50, kUs, "us"},
    {"100us", 100, kUs, "us"}, {"200us", 200, kUs, "us"}, {"500us", 500, kUs, "us"},
    {"1ms", 1, kMs, "ms"},     {"2ms", 2, kMs, "ms"},     {"5ms", 5, kMs, "ms"},
    {"10ms", 10, kMs, "ms"},   {"20ms", 20, kMs, "ms"},   {"50ms", 50, kMs, "ms"},
    {"100ms", 100, kMs, "ms"}, {"200ms", 200, kMs, "ms"}, {"500ms", 500, kMs, "ms"},
    {"1s", 1, kS, "s"},        {"2s", 2, kS, "s"},        {"5s", 5, kS, "s"},
    {"10s", 10, kS, "s"},      {"20s", 20, kS, "s"},      {"50s", 50, kS, "s"},
    {"100s", 100, kS, "s"},    {"200s", 200, kS, "s"},
}};

// Row i is the driver's range i.
constexpr std::array<Range, 18> kRanges{{
    {"20mV", 0.02}, {"40mV", 0.04}, {"80mV", 0.08}, {"160mV", 0.16}, {"400mV", 0.4},
    {"800mV", 0.8}, {"1.6V", 1.6},  {"4V", 4},      {"8V", 8},       {"16V", 16},
    {"40V", 40},    {"80V", 80},    {"160V", 160},  {"400V", 400},   {"800V", 800},
    {"1.6kV", 1600}, {"4kV", 4000}, {"8kV", 8000},
}};

// Row i is the driver's measurement i; 18 is the phase to the other channel.
constexpr std::array<Measurement, 19> kMeasurements{{
    {"min", "V"},       {"max", "V"},       {"ptp", "V"},           {"low", "V"},
    {"high", "V"},      {"ampl", "V"},      {"rms", "V"},           {"mean", "V"},
    {"rise-overshoot", "%"}, {"fall-overshoot", "%"}, {"rise-time", "s"}, {"fall-time", "s"},
    {"pwidth", "s"},    {"nwidth", "s"},    {"period", "s"},        {"freq", "Hz"},
    {"duty", "%"},      {"pulses", ""},     {"phase", "deg"},
}};

constexpr double kPretriggerLow = -10.0;
constexpr double kPretriggerHigh = 25.0;

struct Probe {
    int factor;
    ProbeWindow window;
};
// Both window numbers rise by three with each tenfold factor, except that the upper one stays at
// 17 from 100 to 1000.
constexpr std::array<Probe, 4> kProbes{{{1, {0, 11}}, {10, {3, 14}}, {100, {6, 17}}, {1000, {9, 17}}}};

// Serves every table whose rows have a name. The first match wins, so names in one table must
// differ by more than case: "1MS" finds "1ms".
template <class Table>
std::optional<int> index_of(const Table &table, const std::string &name) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (strcasecmp(table[i].name, name.c_str()) == 0) return static_cast<int>(i);
    return std::nullopt;
}

template <class Table>
std::string names_of(const Table &table) {
    // The comma goes in before each row but the first, as in "1ns, 2ns, 5ns".
    std::string out;
    for (const auto &row : table) {
        if (!out.empty()) out += ", ";
        out += row.name;
    }
    return out;
}

}  // namespace

std::optional<int> timebase_index(const std::string &name) { return index_of(kTimebases, name); }
std::optional<int> range_index(const std::string &name) { return index_of(kRanges, name); }
std::optional<int> measurement_index(const std::string &name) { return index_of(kMeasurements, name); }
// A negative index becomes a huge unsigned one, so at() throws std::out_of_range for it just as
// for one past the last row. The two functions below work alike.
const Timebase &timebase(int index) { return kTimebases.at(static_cast<std::size_t>(index)); }
const Range &range(int index) { return kRanges.at(static_cast<std::size_t>(index)); }
const Measurement &measurement(int index) { return kMeasurements.at(static_cast<std::size_t>(index)); }
int timebase_count() { return static_cast<int>(kTimebases.size()); }
int range_count() { return static_cast<int>(kRanges.size()); }
int measurement_count() { return static_cast<int>(kMeasurements.size()); }
std::string timebase_names() { return names_of(kTimebases); }
std::string range_names() { return names_of(kRanges); }
std::string measurement_names() { return names_of(kMeasurements); }

// The result is in the unit of the timebase's row, not in seconds: for 5ms it is -50, meaning
// milliseconds.
double pretrigger_low(int index) { return kPretriggerLow * timebase(index).number; }
double pretrigger_high(int index) { return kPretriggerHigh * timebase(index).number; }

// Both limits are themselves allowed: at 1ms, 25 fits and 25.1 does not. The value must be in the
// row's unit, and NaN fits nowhere.
bool pretrigger_fits(int index, double pretrigger) {
    return pretrigger >= pretrigger_low(index) && pretrigger <= pretrigger_high(index);
}

// Only the exact factors 1, 10, 100 and 1000 have a window; any other, such as 20, gives nothing
// and is not rounded to a neighbour.
std::optional<ProbeWindow> probe_window(int probe) {
    for (const Probe &p : kProbes)
        if (p.factor == probe) return p.window;
    return std::nullopt;
}

}  // namespace vqd4k18::cli
