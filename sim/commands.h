// The command set as data: tables of rows {header pattern, handlers}, one table per subsystem
// file, combined in commands.cpp. See sim/README.md for adding a command.
#pragma once

#include "sim/parser.h"
#include "sim/pattern.h"
#include "sim/state.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::sim {

class Context;
using Handler = void (*)(Context &);

// One answer of a query: text, which the end of the response message terminates, or bytes that
// carry their own end (a block and the bytes the instrument sends after it).
struct Answer {
    std::string bytes;
    bool ends_itself = false;
};

// The response message to one program message (IEEE 488.2 §8.4): its answers joined by ';' and
// ended once by a carriage return, unless the last answer ends itself. Empty without answers.
std::string response_message(const std::vector<Answer> &answers);

// A simple setting: the command form validates and stores one value in State::settings under
// the row's key (HeaderPattern::key), the query form answers it.
struct Property {
    enum class Kind { none, keyword, boolean, integer, real };
    Kind kind = Kind::none;
    const char *initial = nullptr;  // as the query answers it; *RST puts it back
    const char *const *keywords = nullptr;  // SCPI notation: "INTeger", "EDGE", "800mV"
    std::size_t keyword_count = 0;
    double min = 0;  // integer and real: inclusive bounds
    double max = 0;
    int suffix_max = 1;  // each '#' of the pattern takes 1..suffix_max
};

struct Row {
    const char *pattern;  // SCPI notation, see HeaderPattern
    Handler set;          // the command form; nullptr when there is none
    Handler query;        // the query form ("...?"); nullptr when there is none
    Property property{};
};

struct Table {
    const Row *rows;
    std::size_t size;
};

template <std::size_t N>
constexpr Table make_table(const Row (&rows)[N]) {
    return {rows, N};
}

// The generic handlers of property rows.
void set_property(Context &c);
void query_property(Context &c);

constexpr Row command_row(const char *pattern, Handler set) { return {pattern, set, nullptr}; }
constexpr Row query_row(const char *pattern, Handler query) { return {pattern, nullptr, query}; }
constexpr Row command_query_row(const char *pattern, Handler set, Handler query) {
    return {pattern, set, query};
}

template <std::size_t N>
constexpr Row keyword_property(const char *pattern, const char *const (&keywords)[N], const char *initial,
                               int suffix_max = 1) {
    return {pattern, set_property, query_property,
            {Property::Kind::keyword, initial, keywords, N, 0, 0, suffix_max}};
}
// Accepts ON, OFF, 1 and 0; answers 1 or 0.
constexpr Row boolean_property(const char *pattern, const char *initial, int suffix_max = 1) {
    return {pattern, set_property, query_property,
            {Property::Kind::boolean, initial, nullptr, 0, 0, 0, suffix_max}};
}
constexpr Row integer_property(const char *pattern, const char *initial, double min, double max,
                               int suffix_max = 1) {
    return {pattern, set_property, query_property,
            {Property::Kind::integer, initial, nullptr, 0, min, max, suffix_max}};
}
constexpr Row real_property(const char *pattern, const char *initial, double min, double max,
                            int suffix_max = 1) {
    return {pattern, set_property, query_property,
            {Property::Kind::real, initial, nullptr, 0, min, max, suffix_max}};
}

// Tables of the subsystem files.
Table core_table();  // commands_core.cpp: IEEE 488.2 common commands, status, data format
Table acquisition_table();  // commands_acquisition.cpp: run state, autoset
Table config_table();       // commands_config.cpp: channels, timebase, display, FFT, hardcopy
Table trigger_table();  // commands_trigger.cpp: edge, pulse, delayed, count and video triggers
Table transfer_table();  // commands_transfer.cpp: traces, catalog, reading and storing files
Table measure_table();  // commands_measure.cpp: cursors and automatic measurements
Table files_table();  // commands_files.cpp: file writes and deletes, setups, trace memories

// The quoted 8.3 file name that argument index holds, or nullopt with the error reported.
std::optional<std::string> file_name_argument(Context &c, std::size_t index);

// Every row of the instrument, the tables in order.
std::vector<Row> builtin_rows();

// SCPI numbers (<NRf>: sign, digits, point, exponent; nothing else) and booleans (ON, OFF, 1, 0).
std::optional<double> parse_real(std::string_view text);
std::optional<long long> parse_integer(std::string_view text);
std::optional<bool> parse_boolean(std::string_view text);

// Checks a value for a property and gives it in the form the query answers; Error::none when
// it is accepted.
Error property_value(const Property &property, const Argument &argument, std::string *value);

class CommandSet {
public:
    // The built-in rows, after rows a test adds: an added row comes first, so it can also stand
    // in for a built-in one. Throws std::invalid_argument on a pattern or initial value that is
    // wrong.
    explicit CommandSet(const std::vector<Row> &extra_rows = {});

    // Runs one command; returns its answers.
    std::vector<Answer> execute(const Command &command, State &state) const;

    // Every property back to its initial value.
    void reset_settings(State &state) const;

private:
    struct Entry {
        Row row;
        HeaderPattern pattern;
    };
    void add(const Row &row);

    std::vector<Entry> entries_;
    std::map<std::string, std::string> defaults_;
};

// What a handler works with while its command runs.
class Context {
public:
    Context(const Command &command, const HeaderPattern &pattern, const std::vector<int> &suffixes,
            const Row &row, State &state, const CommandSet &commands)
        : command(command), row(row), state(state), pattern_(pattern), suffixes_(suffixes),
          commands_(commands) {}

    const Command &command;
    const Row &row;
    State &state;

    // Suffix of the index-th '#' of the pattern; 1 where the header gives none.
    int suffix(std::size_t index = 0) const;
    // False after reporting "Header suffix out of range" when a suffix lies outside 1..max.
    bool suffixes_within(int max);
    // False after reporting "Missing parameter" or "Parameter not allowed" when the command has
    // another number of arguments.
    bool expect_arguments(std::size_t count);
    const Argument &argument(std::size_t index) const { return command.arguments.at(index); }

    // The settings key of this header: "DISP:TRAC:STAT2".
    std::string setting_key() const { return pattern_.key(suffixes_); }

    // Answers. Each call is one answer; the simulator sends the answers of a message in order,
    // as one response message.
    void answer(std::string_view text);
    // An IEEE 488.2 definite-length block ('#', digit count, length, data), then trailer.
    void answer_block(std::string_view data, std::string_view trailer);
    void answer_bytes(std::string bytes);  // exactly these bytes, which end themselves
    std::vector<Answer> take_answers() { return std::move(answers_); }

    // Queues the error and sets its event status bit.
    void fail(Error error) { state.report(error); }

    // *RST: every property back to its initial value.
    void reset_settings() { commands_.reset_settings(state); }

private:
    const HeaderPattern &pattern_;
    const std::vector<int> &suffixes_;
    const CommandSet &commands_;
    std::vector<Answer> answers_;
};

}  // namespace vqd4k18::sim
