#include "trace_output.h"

#include <algorithm>
#include <cmath>

namespace vqd4k18::cli {

namespace {

constexpr double kWidth = 900, kHeight = 520;
constexpr double kLeft = 90, kTop = 40, kPlotWidth = 780, kPlotHeight = 400;
constexpr int kTimeDivisions = 10, kVoltDivisions = 8;

struct TimeUnit {
    const char *name;
    double seconds;
};

// The largest unit in which the span is at least one.
TimeUnit time_unit_for(double span_s) {
    constexpr TimeUnit kUnits[] = {{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}};
    for (const TimeUnit &unit : kUnits)
        if (std::fabs(span_s) >= unit.seconds) return unit;
    return kUnits[3];
}

std::string xml_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

TraceStats stats_of(const Trace &trace) {
    TraceStats stats;
    if (trace.samples <= 0) return stats;
    stats.min = stats.max = trace.volts[0];
    double sum = 0;
    for (int i = 0; i < trace.samples; ++i) {
        stats.min = std::min(stats.min, trace.volts[i]);
        stats.max = std::max(stats.max, trace.volts[i]);
        sum += trace.volts[i];
    }
    stats.mean = sum / trace.samples;
    return stats;
}

void write_csv(std::FILE *out, const Trace &trace) {
    std::fputs("time_s,volts\n", out);
    for (int i = 0; i < trace.samples; ++i) std::fprintf(out, "%.10g,%.10g\n", trace.time_of(i), trace.volts[i]);
}

void write_svg(std::FILE *out, const Trace &trace, const std::string &title, double half_span_volts) {
    const TraceStats stats = stats_of(trace);
    double half_span = std::max({half_span_volts, std::fabs(stats.min), std::fabs(stats.max)});
    if (!(half_span > 0)) half_span = 1;
    const double t0 = trace.start_s;
    double span = trace.samples > 1 ? trace.time_of(trace.samples - 1) - t0 : 0;
    if (!(span > 0)) span = trace.interval_s > 0 ? trace.interval_s : 1;
    const TimeUnit unit = time_unit_for(span);

    auto x_of = [&](double t) { return kLeft + (t - t0) / span * kPlotWidth; };
    auto y_of = [&](double v) { return kTop + (half_span - v) / (2 * half_span) * kPlotHeight; };

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect x=\"0\" y=\"0\" width=\"%g\" height=\"%g\" fill=\"white\"/>\n"
                 "<text x=\"%g\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">%s</text>\n",
                 kWidth, kHeight, kWidth, kHeight, kWidth, kHeight, kLeft + kPlotWidth / 2,
                 xml_text(title).c_str());

    std::fputs("<g stroke=\"#cccccc\" stroke-width=\"1\">\n", out);
    for (int i = 0; i <= kTimeDivisions; ++i) {
        const double x = kLeft + kPlotWidth * i / kTimeDivisions;
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\"/>\n", x, kTop, x, kTop + kPlotHeight);
    }
    for (int i = 0; i <= kVoltDivisions; ++i) {
        const double y = kTop + kPlotHeight * i / kVoltDivisions;
        std::fprintf(out, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\"/>\n", kLeft, y, kLeft + kPlotWidth, y);
    }
    std::fputs("</g>\n", out);
    std::fprintf(out, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"black\"/>\n", kLeft,
                 kTop, kPlotWidth, kPlotHeight);

    std::fputs("<g text-anchor=\"middle\">\n", out);
    for (int i = 0; i <= kTimeDivisions; ++i) {
        const double t = t0 + span * i / kTimeDivisions;
        std::fprintf(out, "<text x=\"%.2f\" y=\"%g\">%.4g</text>\n", x_of(t), kTop + kPlotHeight + 16,
                     t / unit.seconds);
    }
    std::fputs("</g>\n<g text-anchor=\"end\">\n", out);
    for (int i = 0; i <= kVoltDivisions; ++i) {
        const double v = half_span - 2 * half_span * i / kVoltDivisions;
        std::fprintf(out, "<text x=\"%g\" y=\"%.2f\">%.4g</text>\n", kLeft - 6, y_of(v) + 4, v);
    }
    std::fputs("</g>\n", out);
    std::fprintf(out, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">time (%s)</text>\n", kLeft + kPlotWidth / 2,
                 kTop + kPlotHeight + 40, unit.name);
    std::fprintf(out,
                 "<text x=\"24\" y=\"%g\" text-anchor=\"middle\" transform=\"rotate(-90 24 %g)\">voltage (V)</text>\n",
                 kTop + kPlotHeight / 2, kTop + kPlotHeight / 2);

    std::fputs("<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1\" points=\"", out);
    for (int i = 0; i < trace.samples; ++i)
        std::fprintf(out, "%s%.2f,%.2f", i ? " " : "", x_of(trace.time_of(i)), y_of(trace.volts[i]));
    std::fputs("\"/>\n</svg>\n", out);
}

}  // namespace vqd4k18::cli
