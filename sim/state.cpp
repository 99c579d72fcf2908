// The simulated instrument's state: errors and status registers, readings and the file store.
#include "sim/state.h"

#include "sim/store_folder.h"

#include <cctype>

namespace vqd4k18::sim {

const char *error_text(Error error) {
    switch (error) {
// The error list is a macro that applies its argument to each name, code and text, so every listed
// error becomes a case here.
#define VQD4K18_SIM_ERROR_TEXT(name, code, text) \
    case Error::name:                            \
        return text;
        VQD4K18_SIM_ERRORS(VQD4K18_SIM_ERROR_TEXT)
#undef VQD4K18_SIM_ERROR_TEXT
    }
    return "Unknown error";
}

std::uint8_t esr_bit(Error error) {
    // The hundreds of the negated code pick the class: -113 gives 113 / 100 = 1, a command error.
    // Error::none gives 0 and sets no bit.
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
    // Set before the queue is looked at, so an error that finds no room still shows in the event
    // register.
    event_status |= esr_bit(error);
    if (errors.size() < error_queue_capacity) {
        errors.push_back({static_cast<int>(error), error_text(error)});
    } else {
        // With 16 entries waiting, another error overwrites the last one: the size stays 16, and
        // both the new error and the entry it replaced are lost to next_error.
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

// The enable masks and questionable_condition keep their values.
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
    // Must come last, since it sums up the bits set above. With a command error latched, its queue
    // entry already read, and *ESE and *SRE both 32, status goes from 32 to 96.
    if (status & service_request_enable) status |= stb::master_summary;
    return status;
}

void State::note_reading(bool clipped) {
    if (clipped) {
        questionable_condition |= questionable::voltage;
        questionable_event |= questionable::voltage;
    } else {
        // Only the condition follows the signal back; the latched event stays until it is cleared
        // elsewhere.
        questionable_condition &= static_cast<std::uint16_t>(~questionable::voltage);
    }
}

std::string State::file_key(const std::string &name) {
    std::string key = name;
    for (char &ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return key;
}

bool State::valid_file_name(const std::string &name) {
    const std::size_t dot = name.find('.');
    const std::size_t stem = dot == std::string::npos ? name.size() : dot;
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (stem < 1 || stem > 8 || extension > 3) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto ch = static_cast<unsigned char>(name[i]);
        // Only the first dot is let through: "A.B.C" passes the length test (stem 1, extension 3)
        // but fails at its second dot. A '/' fails too, so a valid name stays within one folder.
        if (i != dot && !std::isalnum(ch) && ch != '_' && ch != '-' && ch != '~') return false;
    }
    return true;
}

const std::string *State::find_file(const std::string &name) const {
    const auto found = files.find(file_key(name));
    return found == files.end() ? nullptr : &found->second;
}

Error State::store_file(const std::string &name, std::string content) {
    const std::string key = file_key(name);
    // The folder goes first: if it refuses, the map still holds the old content and the two agree.
    if (!store_folder.empty() && !write_store_file(store_folder, key, content)) return Error::mass_storage_error;
    files[key] = std::move(content);
    return Error::none;
}

Error State::remove_file(const std::string &name) {
    const auto found = files.find(file_key(name));
    if (found == files.end()) return Error::file_name_not_found;
    // Uses the key, since the file on disk bears the name in capitals.
    if (!store_folder.empty() && !remove_store_file(store_folder, found->first)) return Error::mass_storage_error;
    files.erase(found);
    return Error::none;
}

}  // namespace vqd4k18::sim
