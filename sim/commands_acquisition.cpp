// Acquisition control: the run state that starting and stopping sets and the triggers read, and
// autoset, which leaves the instrument acquiring. Starting and autoset take a new acquisition.
#include "sim/commands.h"
#include "sim/instrument.h"

namespace vqd4k18::sim {

namespace {

constexpr char kRunStateKey[] = "TRIG:RUN:STAT";

void run_autoset(Context &c) {
    if (!c.expect_arguments(0)) return;
    autoset(c.state);
    c.state.settings[kRunStateKey] = "1";
    ++c.state.acquisition_number;
}

void set_run_state(Context &c) {
    set_property(c);
    if (c.state.settings[kRunStateKey] == "1") ++c.state.acquisition_number;
}

constexpr Row kRows[] = {
    // 1 while the instrument acquires, 0 when stopped.
    {"TRIGger:RUN:STATe", set_run_state, query_property, {Property::Kind::boolean, "1", nullptr, 0, 0, 0, 1}},
    command_row("AUTOScale:EXEcute", run_autoset),
};

}  // namespace

Table acquisition_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
