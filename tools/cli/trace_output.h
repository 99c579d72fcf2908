// A trace in volts as the user keeps it: a CSV table and an SVG plot.
#pragma once

#include <cstdio>
#include <string>

namespace vqd4k18::cli {

struct Trace {
    const double *volts;
    int samples;
    double start_s;     // time of the first sample
    double interval_s;  // time between samples
    double time_of(int i) const { return start_s + i * interval_s; }
};

struct TraceStats {
    double min = 0, max = 0, mean = 0;
};
TraceStats stats_of(const Trace &trace);

// "time_s,volts" and one row per sample.
void write_csv(std::FILE *out, const Trace &trace);

// A plot with a grid of 10 by 8 divisions, the time axis in a unit that suits the trace, the
// voltage axis spanning at least +-half_span_volts, and one polyline of every sample.
void write_svg(std::FILE *out, const Trace &trace, const std::string &title, double half_span_volts);

}  // namespace vqd4k18::cli
