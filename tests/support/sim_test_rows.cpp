// Test-only command rows for the simulator.
#include "support/sim_test_rows.h"

namespace vqd4k18::test {

namespace {

using sim::Argument;
using sim::Context;

// Both argument kinds are checked before either setting is written, so a rejected command leaves
// the stored name and data as they were.
void store_block(Context &c) {
    if (!c.expect_arguments(2)) return;
    if (c.argument(0).kind != Argument::Kind::string || c.argument(1).kind != Argument::Kind::block) {
        c.fail(sim::Error::data_type_error);
        return;
    }
    c.state.settings["TEST:NAME"] = c.argument(0).text;
    c.state.settings["TEST:BLOCK"] = c.argument(1).text;
}

void answer_block(Context &c) {
    // Reads the setting that store_block fills, so a block can be sent and then compared with what
    // comes back.
    if (c.expect_arguments(0)) c.answer_block(c.state.settings["TEST:BLOCK"], kBlockTrailer);
}

void answer_suffixes(Context &c) {
    // Suffixes count from 0 in header order: TEST:CURSor1:VOLTage2? has suffix(0) = 1 and
    // suffix(1) = 2.
    if (c.expect_arguments(0)) c.answer(std::to_string(c.suffix(0)) + "," + std::to_string(c.suffix(1)));
}

// The last keyword starts with a digit, so it looks like a number with a unit.
constexpr const char *kKeywords[] = {"EDGE", "PULse", "800mV"};

}  // namespace

sim::Simulator::Options with_test_rows() {
    sim::Simulator::Options options;
    options.extra_rows = {
        sim::command_query_row("TEST:BLOCk", store_block, answer_block),
        sim::query_row("TEST:CURSor#:VOLTage#", answer_suffixes),
        sim::keyword_property("TEST:KEYWord", kKeywords, "EDGE"),
        sim::boolean_property("TEST:STATe#", "0", 2),
        sim::integer_property("TEST:COUNt", "5", 0, 10),
        sim::real_property("TEST:LEVel", "0.5", -1, 1),
    };
    return options;
}

}  // namespace vqd4k18::test
