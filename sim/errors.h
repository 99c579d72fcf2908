// The instrument's error vocabulary (SCPI-99 error numbers), generated from one list so that the
// codes, names and texts cannot drift apart.
#pragma once

#include <cstdint>

namespace vqd4k18::sim {

#define VQD4K18_SIM_ERRORS(X)                                                   \
    X(none, 0, "No error")                                                      \
    X(command_error, -100, "Command error")                                     \
    X(syntax_error, -102, "Syntax error")                                       \
    X(data_type_error, -104, "Data type error")                                 \
    X(parameter_not_allowed, -108, "Parameter not allowed")                     \
    X(missing_parameter, -109, "Missing parameter")                             \
    X(command_header_error, -110, "Command header error")                       \
    X(undefined_header, -113, "Undefined header")                               \
    X(header_suffix_out_of_range, -114, "Header suffix out of range")           \
    X(invalid_string_data, -151, "Invalid string data")                         \
    X(invalid_block_data, -161, "Invalid block data")                           \
    X(settings_conflict, -221, "Settings conflict")                             \
    X(data_out_of_range, -222, "Data out of range")                             \
    X(illegal_parameter_value, -224, "Illegal parameter value")                 \
    X(out_of_memory, -225, "Out of memory")                                     \
    X(data_corrupt_or_stale, -230, "Data corrupt or stale")                     \
    X(mass_storage_error, -250, "Mass storage error")                           \
    X(file_name_not_found, -256, "File name not found")                         \
    X(file_name_error, -257, "File name error")                                 \
    X(queue_overflow, -350, "Queue overflow")                                   \
    X(query_interrupted, -410, "Query INTERRUPTED")                             \
    X(query_deadlocked, -430, "Query DEADLOCKED")

enum class Error : int {
#define VQD4K18_SIM_ERROR_ENUM(name, code, text) name = code,
    VQD4K18_SIM_ERRORS(VQD4K18_SIM_ERROR_ENUM)
#undef VQD4K18_SIM_ERROR_ENUM
};

const char *error_text(Error error);

// Bits of the IEEE 488.2 standard event status register.
namespace esr {
constexpr std::uint8_t operation_complete = 0x01;
constexpr std::uint8_t query_error = 0x04;
constexpr std::uint8_t device_error = 0x08;
constexpr std::uint8_t execution_error = 0x10;
constexpr std::uint8_t command_error = 0x20;
constexpr std::uint8_t power_on = 0x80;
}  // namespace esr

// Bits of the status byte (IEEE 488.2 §11.2, with SCPI's error queue and questionable summary).
namespace stb {
constexpr std::uint8_t error_queue = 0x04;
constexpr std::uint8_t questionable = 0x08;
constexpr std::uint8_t message_available = 0x10;
constexpr std::uint8_t event_status = 0x20;
constexpr std::uint8_t master_summary = 0x40;
}  // namespace stb

// Bits of the questionable status registers.
namespace questionable {
constexpr std::uint16_t voltage = 0x0001;  // a reading of a signal clipped at its range's limits
}  // namespace questionable

// The event status bit an error sets, by its SCPI class (-1xx command, -2xx execution, ...).
std::uint8_t esr_bit(Error error);

}  // namespace vqd4k18::sim
