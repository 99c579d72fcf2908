// IEEE 488.2 common commands, the error queue and the data format.
#include "sim/commands.h"

namespace vqd4k18::sim {

namespace {

void identify(Context &c) {
    if (c.expect_arguments(0)) c.answer(c.state.identity);
}

void read_event_status(Context &c) {
    if (!c.expect_arguments(0)) return;
    c.answer(std::to_string(c.state.event_status));
    c.state.event_status = 0;
}

void clear_status(Context &c) {
    if (c.expect_arguments(0)) c.state.clear_status();
}

// Settings back to their defaults; identity, status and error queue stay (IEEE 488.2 §10.32).
void reset(Context &c) {
    if (c.expect_arguments(0)) c.reset_settings();
}

void self_test(Context &c) {
    if (c.expect_arguments(0)) c.answer(std::to_string(c.state.self_test_result));
}

// No operation runs overlapped, so everything is complete at once.
void operation_complete(Context &c) {
    if (c.expect_arguments(0)) c.state.event_status |= esr::operation_complete;
}

void operation_complete_query(Context &c) {
    if (c.expect_arguments(0)) c.answer("1");
}

void next_error(Context &c) {
    if (!c.expect_arguments(0)) return;
    const ErrorEntry entry = c.state.next_error();
    c.answer(std::to_string(entry.code) + ",\"" + entry.text + "\"");
}

constexpr const char *kDataFormats[] = {"INTeger"};

constexpr Row kRows[] = {
    query_row("*IDN", identify),
    query_row("*ESR", read_event_status),
    command_row("*CLS", clear_status),
    command_row("*RST", reset),
    query_row("*TST", self_test),
    command_query_row("*OPC", operation_complete, operation_complete_query),
    query_row("SYSTem:ERRor[:NEXT]", next_error),
    keyword_property("FORMat[:DATA]", kDataFormats, "INT"),
    // 1: trace records with a binary header; 0: with a text header.
    boolean_property("FORMat:DINT", "0"),
};

}  // namespace

Table core_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
