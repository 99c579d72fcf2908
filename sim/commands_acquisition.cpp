// Acquisition control: the run state that starting and stopping sets and the triggers read, and
// autoset, which leaves the instrument acquiring.
#include "sim/commands.h"
#include "sim/instrument.h"

namespace vqd4k18::sim {

namespace {

void run_autoset(Context &c) {
    if (!c.expect_arguments(0)) return;
    autoset(c.state);
    c.state.settings["TRIG:RUN:STAT"] = "1";
}

constexpr Row kRows[] = {
    // 1 while the instrument acquires, 0 when stopped.
    boolean_property("TRIGger:RUN:STATe", "1"),
    command_row("AUTOScale:EXEcute", run_autoset),
};

}  // namespace

Table acquisition_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
