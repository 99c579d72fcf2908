// The channel and timebase settings as numbers, for the pieces that draw or measure signals.
// They read the settings that the configuration commands keep (sim/commands_config.cpp).
#pragma once

#include "sim/state.h"

#include <string>

namespace vqd4k18::sim {

constexpr int kInputCount = 2;
constexpr int kScreenDivisions = 10;  // horizontal divisions; the range spans the screen's height

// "VOLT<n>:RANG:PTP": the peak-to-peak volts the screen's height shows ("800mV" gives 0.8).
double channel_range_v(const State &state, int input);
// "VOLT<n>:RANG:OFFS": the vertical offset in volts.
double channel_offset_v(const State &state, int input);
// "DISP:TRAC:Y:PDIV<n>": the probe factor, 1, 10, 100 or 1000.
int channel_probe(const State &state, int input);
// "DISP:TRAC:STAT<n>": whether the channel's trace is shown.
bool channel_displayed(const State &state, int input);
// "INP<n>:COUP": "AC", "DC" or "GRO".
std::string channel_coupling(const State &state, int input);
// "DISP:TRAC:X:PDIV": seconds per division ("500E-6" gives 5e-4).
double timebase_s(const State &state);
// "SWE:OFFS:TIME": where the record begins, in seconds after the trigger point (negative: before).
double trigger_position_s(const State &state);

// AUTOS:EXE: both traces on and DC-coupled, each range the smallest that holds its signal with
// some headroom, the timebase the shortest that shows two periods of input 1, trigger point at 0.
void autoset(State &state);

}  // namespace vqd4k18::sim
