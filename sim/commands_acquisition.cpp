// Acquisition control: the run state that starting and stopping sets and the triggers read.
#include "sim/commands.h"

namespace vqd4k18::sim {

namespace {

constexpr Row kRows[] = {
    // 1 while the instrument acquires, 0 when stopped.
    boolean_property("TRIGger:RUN:STATe", "1"),
};

}  // namespace

Table acquisition_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
