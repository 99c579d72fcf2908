// IEEE 488.2 common commands, SCPI's error queue and questionable status, the data format.
#include "sim/commands.h"

#include <cmath>

namespace vqd4k18::sim {

namespace {

// The value of an enable register: a number rounded to an integer (IEEE 488.2 §10.10), within
// 0..max; nullopt once the error is reported.
std::optional<unsigned> register_value(Context &c, unsigned max) {
    if (!c.expect_arguments(1)) return std::nullopt;
    const Argument &argument = c.argument(0);
    const auto value = argument.kind == Argument::Kind::plain ? parse_real(argument.text) : std::nullopt;
    if (!value) {
        c.fail(Error::data_type_error);
        return std::nullopt;
    }
    const double rounded = std::nearbyint(*value);
    if (rounded < 0 || rounded > max) {
        c.fail(Error::data_out_of_range);
        return std::nullopt;
    }
    return static_cast<unsigned>(rounded);
}

void answer_register(Context &c, unsigned value) {
    if (c.expect_arguments(0)) c.answer(std::to_string(value));
}

void set_event_status_enable(Context &c) {
    if (const auto value = register_value(c, 0xFF)) c.state.event_status_enable = static_cast<std::uint8_t>(*value);
}
void query_event_status_enable(Context &c) { answer_register(c, c.state.event_status_enable); }

// Bit 6 of the service request enable is ignored (§11.3.2.3).
void set_service_request_enable(Context &c) {
    if (const auto value = register_value(c, 0xFF))
        c.state.service_request_enable = static_cast<std::uint8_t>(*value & ~stb::master_summary);
}
void query_service_request_enable(Context &c) { answer_register(c, c.state.service_request_enable); }

void query_status_byte(Context &c) { answer_register(c, c.state.status_byte()); }

// No command runs overlapped, so there is never anything to wait for.
void wait_to_continue(Context &c) { c.expect_arguments(0); }

void read_questionable_event(Context &c) {
    if (!c.expect_arguments(0)) return;
    c.answer(std::to_string(c.state.questionable_event));
    c.state.questionable_event = 0;
}
void query_questionable_condition(Context &c) { answer_register(c, c.state.questionable_condition); }
void set_questionable_enable(Context &c) {
    if (const auto value = register_value(c, 0x7FFF)) c.state.questionable_enable = static_cast<std::uint16_t>(*value);
}
void query_questionable_enable(Context &c) { answer_register(c, c.state.questionable_enable); }

// SCPI's preset: the enable registers of the SCPI status structure back to 0.
void preset_status(Context &c) {
    if (c.expect_arguments(0)) c.state.questionable_enable = 0;
}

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
    if (!c.expect_arguments(0)) return;
    c.reset_settings();
    ++c.state.acquisition_number;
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
    command_query_row("*ESE", set_event_status_enable, query_event_status_enable),
    command_query_row("*SRE", set_service_request_enable, query_service_request_enable),
    query_row("*STB", query_status_byte),
    command_row("*WAI", wait_to_continue),
    command_row("*CLS", clear_status),
    command_row("*RST", reset),
    query_row("*TST", self_test),
    command_query_row("*OPC", operation_complete, operation_complete_query),
    query_row("SYSTem:ERRor[:NEXT]", next_error),
    query_row("STATus:QUEStionable[:EVENt]", read_questionable_event),
    query_row("STATus:QUEStionable:CONDition", query_questionable_condition),
    command_query_row("STATus:QUEStionable:ENABle", set_questionable_enable, query_questionable_enable),
    command_row("STATus:PRESet", preset_status),
    keyword_property("FORMat[:DATA]", kDataFormats, "INT"),
    // 1: trace records with a binary header; 0: with a text header.
    boolean_property("FORMat:DINT", "0"),
};

}  // namespace

Table core_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
