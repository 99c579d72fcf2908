// A trace as CSV and as an SVG plot.
#include "trace_output.h"

#include "format/engineering.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace vqd4k18::cli {

namespace {

constexpr double kWidth = 900, kHeight = 540;
// The plot area runs from x 90 to 870 and from y 50 to 450, which makes a division 78 pixels wide
// and 50 high.
constexpr double kLeft = 90, kTop = 50, kPlotWidth = 780, kPlotHeight = 400;
constexpr int kTimeDivisions = 10, kVoltDivisions = 8;
// Inputs 1 and 2 in the scope's hues, dark enough to read on white.
constexpr const char *kChannelColours[] = {"#a86a00", "#0b6fa4"};
constexpr const char *kTriggerColour = "#e05000";

struct Unit {
    const char *name;
    double scale;
};

// The largest unit in which the value is at least one.
Unit unit_for(double value, const Unit (&units)[4]) {
    // The table must run from the largest unit to the smallest, as the first match wins. The
    // tolerance keeps a value that rounding left just under a unit, such as 0.9999999999e-3 s, in
    // ms instead of showing it as about 1000us.
    for (const Unit &unit : units)
        if (std::fabs(value) >= unit.scale * (1 - 1e-9)) return unit;
    // Values below the smallest unit end up here, zero included, so 0 V is written as 0uV.
    return units[3];
}
constexpr Unit kTimeUnits[] = {{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}};
constexpr Unit kVoltUnits[] = {{"kV", 1e3}, {"V", 1.0}, {"mV", 1e-3}, {"uV", 1e-6}};

// "500mV", "2.5V"
std::string with_unit(double value, const Unit (&units)[4]) {
    const Unit unit = unit_for(value, units);
    char text[48];
    std::snprintf(text, sizeof text, "%.4g%s", value / unit.scale, unit.name);
    return text;
}

// Works on one character at a time, so the ampersands it inserts are not escaped again.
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

Statistics statistics_of(const std::vector<double> &values) {
    Statistics s;
    // With no values minmax_element returns the end iterator, which must not be dereferenced; the
    // result stays all zero.
    if (values.empty()) return s;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    s.min = *low;
    s.max = *high;
    double sum = 0;
    for (const double v : values) sum += v;
    s.mean = sum / static_cast<double>(values.size());
    // A single value would divide by zero below, so its deviation keeps the default 0. For 1 and 3
    // the mean is 2, the squares sum to 2, and dividing by 1 gives a deviation of about 1.414.
    if (values.size() > 1) {
        double squares = 0;
        for (const double v : values) squares += (v - s.mean) * (v - s.mean);
        s.std_dev = std::sqrt(squares / static_cast<double>(values.size() - 1));
    }
    return s;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Broken down as UTC, not local time, which is what the Z in the format promises.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void write_csv_header(std::FILE *out, const CaptureInfo &info, bool frame_column) {
    std::fprintf(out, "# instrument: %s\n# driver: %s\n# captured: %s\n", info.instrument.c_str(), info.driver.c_str(),
                 info.captured.c_str());
    for (const auto &c : info.channels) {
        if (c.range.empty()) continue;  // a stored trace file does not say
        std::fprintf(out, "# channel %d: range %s, coupling %s, probe %d\n", c.input, c.range.c_str(), c.coupling.c_str(),
                     c.probe);
    }
    std::fprintf(out, "# timebase: %s\n# trigger position: %.10g s\n# samples: %d\n# interval: %.10g s\n",
                 info.timebase.c_str(), info.trigger_s, info.samples, info.interval_s);
    std::fputs(frame_column ? "frame,time_s" : "time_s", out);
    // The columns follow info.channels while write_csv_rows follows the frame, so both must hold
    // the same channels in the same order. Likewise frame_column has to be true exactly when the
    // rows get a frame number above 0, or header and rows stop lining up.
    for (const auto &c : info.channels) std::fprintf(out, ",ch%d_V", c.input);
    std::fputc('\n', out);
}

void write_csv_rows(std::FILE *out, const CaptureInfo &info, const Frame &frame, int frame_number) {
    for (int i = 0; i < info.samples; ++i) {
        if (frame_number > 0) std::fprintf(out, "%d,", frame_number);
        std::fprintf(out, "%.10g", info.time_of(i));
        // The index is not checked: each channel needs at least info.samples values.
        for (const auto &volts : frame) std::fprintf(out, ",%.10g", volts[static_cast<std::size_t>(i)]);
        std::fputc('\n', out);
    }
}

void write_svg(std::FILE *out, const CaptureInfo &info, const Frame &frame, const std::string &title) {
    // The left edge of the screen is the trigger position, which is also the time of sample 0, so
    // a trace starts at x 90.
    const double t0 = info.trigger_s;
    // Times are divided by this span, so timebase_s must not be zero. At 500us per division it is
    // 5 ms, and a sample 2.5 ms after t0 lands at 90 + 0.5 * 780 = 480.
    const double span = kTimeDivisions * info.timebase_s;
    // Chosen from the time per division, not from each label, so that one unit serves the whole
    // axis and its caption.
    const Unit time_unit = unit_for(info.timebase_s, kTimeUnits);
    auto x_of = [&](double t) { return kLeft + (t - t0) / span * kPlotWidth; };
    // Zero volts on the middle line; each channel in its own volts per division.
    auto y_of = [&](double v, double per_division) {
        // SVG's y grows downwards, so positive volts are subtracted from the middle line at 250.
        // At 0.5 V per division, 1 V is two divisions up, at 250 - 2 * 50 = 150.
        return kTop + kPlotHeight / 2 - v / per_division * (kPlotHeight / kVoltDivisions);
    };

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect x=\"0\" y=\"0\" width=\"%g\" height=\"%g\" fill=\"white\"/>\n"
                 "<text x=\"%g\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">%s</text>\n"
                 "<clipPath id=\"screen\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/></clipPath>\n",
                 kWidth, kHeight, kWidth, kHeight, kWidth, kHeight, kLeft + kPlotWidth / 2, xml_text(title).c_str(), kLeft,
                 kTop, kPlotWidth, kPlotHeight);

    std::fputs("<g class=\"grid\" stroke=\"#cccccc\" stroke-width=\"1\">\n", out);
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

    // The time of each division line from the trigger point, and the volts of the first channel.
    std::fputs("<g text-anchor=\"middle\">\n", out);
    // With t0 at -1 ms and 500us per division the labels read -1000, -500, 0, 500 and so on, in
    // us.
    for (int i = 0; i <= kTimeDivisions; ++i)
        std::fprintf(out, "<text x=\"%.2f\" y=\"%g\">%.4g</text>\n", kLeft + kPlotWidth * i / kTimeDivisions,
                     kTop + kPlotHeight + 16, (t0 + info.timebase_s * i) / time_unit.scale);
    std::fputs("</g>\n", out);
    if (!info.channels.empty()) {
        // The axis can carry just one scale; a second channel with another setting is read through
        // its legend entry.
        const double per_division = info.channels.front().volts_per_division;
        std::fputs("<g text-anchor=\"end\">\n", out);
        // Row 0 is the top and gets +4 divisions, row 4 the middle and 0, row 8 the bottom and -4.
        for (int i = 0; i <= kVoltDivisions; ++i)
            std::fprintf(out, "<text x=\"%g\" y=\"%.2f\">%.4g</text>\n", kLeft - 6,
                         kTop + kPlotHeight * i / kVoltDivisions + 4, (kVoltDivisions / 2 - i) * per_division);
        std::fputs("</g>\n", out);
    }
    std::fprintf(out, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">time from the trigger point (%s)</text>\n",
                 kLeft + kPlotWidth / 2, kTop + kPlotHeight + 36, time_unit.name);
    std::fprintf(out,
                 "<text x=\"24\" y=\"%g\" text-anchor=\"middle\" transform=\"rotate(-90 24 %g)\">voltage (V)</text>\n",
                 kTop + kPlotHeight / 2, kTop + kPlotHeight / 2);

    // The scale, written on the screen as the scope writes it, with the legend.
    std::fprintf(out, "<text class=\"scale\" x=\"%g\" y=\"%g\">%s/div</text>\n", kLeft + 6, kTop + kPlotHeight - 8,
                 info.timebase.c_str());
    for (std::size_t c = 0; c < info.channels.size(); ++c) {
        const auto &channel = info.channels[c];
        // Inputs count from 1 and colours from 0; the colour belongs to the input, so input 2
        // looks the same when it is plotted alone.
        const char *colour = kChannelColours[(channel.input - 1) % 2];
        // Legend entries are 170 pixels wide and end at the right edge: one channel starts at 700,
        // two start at 530 and 700.
        const double x = kLeft + kPlotWidth - 170 * static_cast<double>(info.channels.size() - c);
        std::fprintf(out,
                     "<g class=\"legend\"><line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" stroke-width=\"3\"/>"
                     "<text x=\"%g\" y=\"%g\" fill=\"%s\">ch%d %s/div</text></g>\n",
                     x, kTop - 12, x + 20, kTop - 12, colour, x + 26, kTop - 8, colour, channel.input,
                     with_unit(channel.volts_per_division, kVoltUnits).c_str());
    }

    // The trigger point is time 0, which is on the screen only when t0 is not positive and no
    // further back than the span. For t0 = -1 ms and a span of 5 ms the marker stands at 90 + 0.2
    // * 780 = 246.
    if (t0 <= 0 && 0 <= t0 + span) {
        const double x = x_of(0);
        std::fprintf(out,
                     "<g class=\"trigger\"><line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"%s\" "
                     "stroke-dasharray=\"4 3\"/><path d=\"M %.2f %g l -6 -9 h 12 z\" fill=\"%s\"/>"
                     "<text x=\"%.2f\" y=\"%g\" text-anchor=\"middle\" fill=\"%s\">T</text></g>\n",
                     x, kTop, x, kTop + kPlotHeight, kTriggerColour, x, kTop, kTriggerColour, x + 12, kTop - 2,
                     kTriggerColour);
    }

    // The trigger level on the screen of the channel it watches.
    for (const auto &channel : info.channels) {
        // A trigger_input of 0, for the external input or the line, matches neither input 1 nor 2,
        // so no level is drawn for it.
        if (!info.trigger_level_v || channel.input != info.trigger_input) continue;
        const double y = y_of(*info.trigger_level_v, channel.volts_per_division);
        // A level beyond the screen is left out, not moved to the edge, where it would be read as
        // a real voltage.
        if (y < kTop || y > kTop + kPlotHeight) continue;
        std::fprintf(out,
                     "<g class=\"trigger-level\"><path d=\"M %g %.1f l -9 -6 v 12 z\" fill=\"%s\"/>"
                     "<text x=\"%g\" y=\"%.1f\" text-anchor=\"end\" fill=\"%s\">T %s</text></g>\n",
                     kLeft + kPlotWidth, y, kTriggerColour, kLeft + kPlotWidth - 12, y + 4, kTriggerColour,
                     format::engineering(*info.trigger_level_v, "V").c_str());
    }

    // Each trace as the screen shows it: per pixel column the lowest and the highest sample that
    // fall in it, joined column to column, so that a long record stays small and its peaks show.
    for (std::size_t c = 0; c < frame.size() && c < info.channels.size(); ++c) {
        // Samples and settings are paired by position, and the loop stops at the shorter of the
        // two lists.
        const auto &channel = info.channels[c];
        std::fprintf(out, "<polyline class=\"trace\" clip-path=\"url(#screen)\" fill=\"none\" stroke=\"%s\" "
                          "stroke-width=\"1\" points=\"",
                     kChannelColours[(channel.input - 1) % 2]);
        const auto &volts = frame[c];
        // One column per pixel, 780 in all, so a trace has at most 1560 points however long the
        // record is.
        const int columns = static_cast<int>(kPlotWidth);
        bool first = true;
        // Carried over from column to column: the sample that ends one column is looked at again
        // as the first of the next. The record is thus walked once, which relies on sample times
        // that rise with the index.
        std::size_t i = 0;
        for (int column = 0; column < columns && i < volts.size(); ++column) {
            double low = 0, high = 0;
            bool any = false;
            // The samples whose time falls in this column; those left of the screen are passed over.
            for (; i < volts.size(); ++i) {
                const double at = (info.time_of(static_cast<int>(i)) - t0) / span * kPlotWidth;
                if (at < column) continue;
                if (at >= column + 1) break;
                // The first sample of a column seeds both ends; starting from the zeros above
                // would stretch the envelope to 0 V for a trace that never goes there.
                low = any ? std::min(low, volts[i]) : volts[i];
                high = any ? std::max(high, volts[i]) : volts[i];
                any = true;
            }
            // In a record with fewer samples than columns many columns are empty. They add no
            // point, and the polyline bridges them with a straight line.
            if (!any) continue;
            const double x = kLeft + column + 0.5;
            char top[16], bottom[16];
            std::snprintf(top, sizeof top, "%.1f", y_of(high, channel.volts_per_division));
            std::snprintf(bottom, sizeof bottom, "%.1f", y_of(low, channel.volts_per_division));
            std::fprintf(out, "%s%.1f,%s", first ? "" : " ", x, top);
            // Compared as printed text, so a column whose extremes agree to a tenth of a pixel
            // gets one point instead of two identical ones.
            if (std::strcmp(top, bottom) != 0) std::fprintf(out, " %.1f,%s", x, bottom);
            first = false;
        }
        std::fputs("\"/>\n", out);
    }
    std::fprintf(out, "<text class=\"captured\" x=\"%g\" y=\"%g\" text-anchor=\"end\" font-size=\"11\">captured %s</text>\n",
                 kLeft + kPlotWidth, kHeight - 8, xml_text(info.captured).c_str());
    std::fputs("</svg>\n", out);
}

}  // namespace vqd4k18::cli
