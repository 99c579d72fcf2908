#include "sim/state.h"

#include <cctype>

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
    questionable_event = 0;
    errors.clear();
}

std::uint8_t State::status_byte(bool message_available) const {
    std::uint8_t status = 0;
    if (!errors.empty()) status |= stb::error_queue;
    if (questionable_event & questionable_enable) status |= stb::questionable;
    if (message_available) status |= stb::message_available;
    if (event_status & event_status_enable) status |= stb::event_status;
    if (status & service_request_enable) status |= stb::master_summary;
    return status;
}

void State::note_reading(bool clipped) {
    if (clipped) {
        questionable_condition |= questionable::voltage;
        questionable_event |= questionable::voltage;
    } else {
        questionable_condition &= static_cast<std::uint16_t>(~questionable::voltage);
    }
}

namespace {
std::string file_key(const std::string &name) {
    std::string key = name;
    for (char &ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return key;
}
}  // namespace

const std::string *State::find_file(const std::string &name) const {
    const auto found = files.find(file_key(name));
    return found == files.end() ? nullptr : &found->second;
}

void State::store_file(const std::string &name, std::string content) { files[file_key(name)] = std::move(content); }

bool State::remove_file(const std::string &name) { return files.erase(file_key(name)) > 0; }

}  // namespace vqd4k18::sim
