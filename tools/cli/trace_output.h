// Traces in volts as the user keeps them: a CSV table that says what it holds, and an SVG plot
// drawn like the scope's screen.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::cli {

// What shaped a capture, as the files state it.
struct CaptureInfo {
    struct Channel {
        int input;              // 1 or 2
        std::string range;      // "4V"
        std::string coupling;   // "dc"
        int probe;              // 1, 10, 100 or 1000
        double volts_per_division;
    };
    std::string instrument;  // the *IDN? answer less its line end
    std::string driver;      // the driver revision
    std::string captured;    // UTC, ISO 8601
    std::vector<Channel> channels;
    std::string timebase;    // "500us"
    double timebase_s = 0;   // per division
    double trigger_s = 0;    // trigger position as given to the instrument
    int samples = 0;
    double interval_s = 0;
    int trigger_input = 1;                  // the input the trigger watches (0: external or line)
    std::optional<double> trigger_level_v;  // the level it triggers at, when known
    // Time of sample i relative to the trigger point.
    double time_of(int i) const { return trigger_s + i * interval_s; }
};

// One acquisition: the volts of each channel of the capture, in its order, samples long.
using Frame = std::vector<std::vector<double>>;

struct Statistics {
    double min = 0, max = 0, mean = 0, std_dev = 0;
};
// Of a trace's samples or of repeated readings; the standard deviation is the sample's (n - 1),
// 0 for a single value.
Statistics statistics_of(const std::vector<double> &values);

// "2026-12-22T08:45:12Z" for now.
std::string utc_now();

// The comment lines and the header: "frame,time_s,ch1_V,ch2_V", the frame column when asked.
void write_csv_header(std::FILE *out, const CaptureInfo &info, bool frame_column);
// One row per sample; frame_number 0 writes no frame column.
void write_csv_rows(std::FILE *out, const CaptureInfo &info, const Frame &frame, int frame_number);

// The screen: 10 divisions of the timebase from the trigger position across, 8 divisions of
// each channel's volts per division up, one line per division, the timebase and the volts per
// division written on it, the trigger point and level marked when they lie on the screen, one
// coloured trace per channel (its min/max envelope per pixel column) with a legend, and the
// capture time.
void write_svg(std::FILE *out, const CaptureInfo &info, const Frame &frame, const std::string &title);

}  // namespace vqd4k18::cli
