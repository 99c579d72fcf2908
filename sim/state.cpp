#include "sim/state.h"

namespace vqd4k18::sim {

const char *error_text(Error error) {
    switch (error) {
#define VQD4K18_SIM_ERROR_TEXT(name, code, text) \
    case Error::name:                            \
        return text;
        VQD4K18_SIM_ERRORS(VQD4K18_SIM_ERROR_TEXT)
#undef VQD4K18_SIM_ERROR_TEXT
    }
    return "Unknown error";
}

std::uint8_t esr_bit(Error error) {
    switch (-static_cast<int>(error) / 100) {
    case 1:
        return esr::command_error;
    case 2:
        return esr::execution_error;
    case 3:
        return esr::device_error;
    case 4:
        return esr::query_error;
    default:
        return 0;
    }
}

void State::report(Error error) {
    if (error == Error::none) return;
    event_status |= esr_bit(error);
    if (errors.size() < error_queue_capacity) {
        errors.push_back({static_cast<int>(error), error_text(error)});
    } else {
        event_status |= esr_bit(Error::queue_overflow);
        errors.back() = {static_cast<int>(Error::queue_overflow), error_text(Error::queue_overflow)};
    }
}

ErrorEntry State::next_error() {
    if (errors.empty()) return {0, error_text(Error::none)};
    ErrorEntry entry = std::move(errors.front());
    errors.pop_front();
    return entry;
}

void State::clear_status() {
    event_status = 0;
    errors.clear();
}

}  // namespace vqd4k18::sim
