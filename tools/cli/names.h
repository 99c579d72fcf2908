// The human names the command line takes, mapped to the driver's selector values.
#pragma once

#include <optional>
#include <string>

namespace vqd4k18::cli {

struct Timebase {
    const char *name;    // as the user writes it: "500us"
    double number;       // the name's number in its unit: 500
    double unit_s;       // seconds per unit of the number and of the pre-trigger: 1e-6
    const char *unit;    // "us"
};

struct Range {
    const char *name;    // "800mV"
    double volts;        // peak to peak
};

struct Measurement {
    const char *name;    // "rise-time"
    const char *unit;    // "s", "" when the reading has none
};

// The index of each name is the selector the driver takes (range, sense, measure).
std::optional<int> timebase_index(const std::string &name);
std::optional<int> range_index(const std::string &name);
std::optional<int> measurement_index(const std::string &name);
const Timebase &timebase(int index);
const Range &range(int index);
const Measurement &measurement(int index);
int timebase_count();
int range_count();
int measurement_count();

// "1ns, 2ns, ..." for usage texts and refusals.
std::string timebase_names();
std::string range_names();
std::string measurement_names();

// The pre-trigger window of a timebase in its own unit: -10 to +25 times the name's number.
// Compared in that unit, so the ends themselves (-1250 and 3125 for 125ns) are accepted exactly.
bool pretrigger_fits(int timebase_index, double pretrigger);
double pretrigger_low(int timebase_index);
double pretrigger_high(int timebase_index);

// The lowest and highest range a probe factor allows, or nothing for a factor the scope lacks.
struct ProbeWindow {
    int lowest;
    int highest;
};
std::optional<ProbeWindow> probe_window(int probe);

}  // namespace vqd4k18::cli
