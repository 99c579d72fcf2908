// Test-only command rows for a simulator: a block store, and one property row of each kind.
//   TEST:BLOCk "name",#<block>   stores name and data in the settings TEST:NAME and TEST:BLOCK
//   TEST:BLOCk?                  answers that data as a block followed by kBlockTrailer
//   TEST:CURSor#:VOLTage#?       answers its two suffixes: "1,2"
//   TEST:KEYWord EDGE|PULse|800mV, TEST:STATe1..2 <boolean>, TEST:COUNt 0..10, TEST:LEVel -1..1
#pragma once

#include "sim/simulator.h"

namespace vqd4k18::test {

inline constexpr const char *kBlockTrailer = "\r\n;\r\n";

sim::Simulator::Options with_test_rows();

}  // namespace vqd4k18::test
