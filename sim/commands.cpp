// The tables of the command set combined, and the SCPI value readers their handlers share.
#include "sim/commands.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vqd4k18::sim {

namespace {

constexpr char kTerminator = '\r';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of an <NRf> from position i; false when there are none.
bool skip_digits(std::string_view text, std::size_t &i) {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > start;
}

// Every value that suffixes 1..max give to count suffixes, in order.
std::vector<std::vector<int>> suffix_combinations(std::size_t count, int max) {
    // Starting from one empty combination makes count 0 yield a single empty list, so a header
    // without suffixes still gets its one default. Count 2 with max 2 gives {1,1}, {1,2}, {2,1},
    // {2,2}.
    std::vector<std::vector<int>> combinations{{}};
    for (std::size_t n = 0; n < count; ++n) {
        std::vector<std::vector<int>> longer;
        for (const auto &prefix : combinations) {
            for (int value = 1; value <= max; ++value) {
                longer.push_back(prefix);
                longer.back().push_back(value);
            }
        }
        combinations = std::move(longer);
    }
    return combinations;
}

std::string shortest_text(double value) {
    // The shortest form that reads back as the same double needs at most 24 characters, so the
    // buffer cannot run out.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

std::vector<Row> builtin_rows() {
    // One line per subsystem file.
    const Table tables[] = {
        core_table(),
        acquisition_table(),
        config_table(),
        trigger_table(),
        transfer_table(),
        measure_table(),
        files_table(),
    };
    std::vector<Row> rows;
    for (const Table &table : tables) rows.insert(rows.end(), table.rows, table.rows + table.size);
    return rows;
}

// Walks the syntax by hand first and converts only when all of the text fits. "5.", ".5" and "1e3"
// pass; ".", "1e" and a lone sign do not.
std::optional<double> parse_real(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const bool integral = skip_digits(text, i);
    bool fraction = false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = skip_digits(text, i);
    }
    if (!integral && !fraction) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!skip_digits(text, i)) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    // from_chars takes no '+' and would read "inf" and hex forms; the syntax is checked above.
    if (text[0] == '+') text.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // A well-formed number can still be too large for a double: "1e999" ends here as nullopt.
    if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long long> parse_integer(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: ec catches empty text and overflow, while the end pointer catches
    // leftovers, as in "1.5", where from_chars stops after the 1.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> parse_boolean(std::string_view text) {
    static const Mnemonic on("ON"), off("OFF");
    if (on.matches(text) || text == "1") return true;
    if (off.matches(text) || text == "0") return false;
    return std::nullopt;
}

Error property_value(const Property &property, const Argument &argument, std::string *value) {
    // Quoted strings and other argument kinds are refused here, before the value is looked at.
    if (argument.kind != Argument::Kind::plain) return Error::data_type_error;
    const std::string &text = argument.text;
    switch (property.kind) {
    case Property::Kind::none:
        break;
    case Property::Kind::keyword:
        for (std::size_t i = 0; i < property.keyword_count; ++i) {
            const Mnemonic keyword(property.keywords[i]);
            // What gets stored is the keyword's answer form and not the client's spelling, so
            // queries and code comparing settings see one spelling per choice.
            if (keyword.matches(text)) {
                *value = keyword.answer_form;
                return Error::none;
            }
        }
        return Error::illegal_parameter_value;
    case Property::Kind::boolean: {
        const auto state = parse_boolean(text);
        if (!state) return Error::illegal_parameter_value;
        *value = *state ? "1" : "0";
        return Error::none;
    }
    case Property::Kind::integer: {
        const auto number = parse_integer(text);
        // The second parse only picks the error: "2.5" is a number but no integer and reports out
        // of range, while "abc" reports a wrong data type.
        if (!number) return parse_real(text) ? Error::data_out_of_range : Error::data_type_error;
        if (*number < property.min || *number > property.max) return Error::data_out_of_range;
        *value = std::to_string(*number);
        return Error::none;
    }
    case Property::Kind::real: {
        const auto number = parse_real(text);
        if (!number) return Error::data_type_error;
        if (*number < property.min || *number > property.max) return Error::data_out_of_range;
        *value = shortest_text(*number);
        return Error::none;
    }
    }
    // Reached by Kind::none, a row that has no setting to check a value against.
    return Error::undefined_header;
}

// The checks run in order of suffix, argument count and value, and each reports its own error.
// Nothing is stored until all have passed, so a refused command leaves the old setting in place.
void set_property(Context &c) {
    if (!c.suffixes_within(c.row.property.suffix_max) || !c.expect_arguments(1)) return;
    std::string value;
    const Error error = property_value(c.row.property, c.argument(0), &value);
    if (error != Error::none) {
        c.fail(error);
        return;
    }
    c.state.settings[c.setting_key()] = std::move(value);
}

void query_property(Context &c) {
    if (!c.suffixes_within(c.row.property.suffix_max) || !c.expect_arguments(0)) return;
    // The suffix check keeps the key among those that add() gave a default. reset_settings must
    // have filled the state with these, since operator[] would otherwise insert an empty value and
    // answer that.
    c.answer(c.state.settings[c.setting_key()]);
}

CommandSet::CommandSet(const std::vector<Row> &extra_rows) {
    // The order matters twice: execute runs the first row that matches, and add keeps the first
    // default for a key.
    for (const Row &row : extra_rows) add(row);
    for (const Row &row : builtin_rows()) add(row);
}

void CommandSet::add(const Row &row) {
    entries_.push_back({row, HeaderPattern(row.pattern)});
    const Property &property = row.property;
    if (property.kind == Property::Kind::none) return;

    std::string initial;
    // The initial value is passed through the same check as a client's value and must come out
    // unchanged, because reset_settings stores it as it is. An initial "0.50" for a real property
    // is refused, since its stored form is "0.5".
    if (property.initial == nullptr ||
        property_value(property, {Argument::Kind::plain, property.initial}, &initial) != Error::none ||
        initial != property.initial) {
        throw std::invalid_argument(std::string("initial value not in its own form: ") + row.pattern);
    }
    const HeaderPattern &pattern = entries_.back().pattern;
    // Each combination of suffixes has a key and a default of its own, so a pattern with one '#'
    // and a suffix_max of 4 adds four entries.
    for (const auto &suffixes : suffix_combinations(pattern.suffix_count(), property.suffix_max)) {
        // An added row that shadows a built-in one keeps its own default.
        defaults_.emplace(pattern.key(suffixes), initial);
    }
}

std::vector<Answer> CommandSet::execute(const Command &command, State &state) const {
    // A command that already carries an error is reported and never reaches a handler.
    if (command.error != Error::none) {
        state.report(command.error);
        return {};
    }
    std::vector<int> suffixes;
    for (const Entry &entry : entries_) {
        const Handler handler = command.query ? entry.row.query : entry.row.set;
        // A row without the wanted form is passed over and does not end the search, so the set and
        // query forms of one header may sit in separate rows. A query that only set-only rows
        // match ends as an undefined header.
        if (handler == nullptr || !entry.pattern.match(command.header, &suffixes)) continue;
        Context context(command, entry.pattern, suffixes, entry.row, state, *this);
        handler(context);
        return context.take_answers();
    }
    state.report(Error::undefined_header);
    return {};
}

void CommandSet::reset_settings(State &state) const {
    // Only keys with a default are overwritten; anything else in the settings stays as it was.
    for (const auto &[key, value] : defaults_) state.settings[key] = value;
}

int Context::suffix(std::size_t index) const { return index < suffixes_.size() ? suffixes_[index] : 1; }

bool Context::suffixes_within(int max) {
    for (int value : suffixes_) {
        if (value < 1 || value > max) {
            fail(Error::header_suffix_out_of_range);
            return false;
        }
    }
    return true;
}

bool Context::expect_arguments(std::size_t count) {
    if (command.arguments.size() < count) {
        fail(Error::missing_parameter);
        return false;
    }
    if (command.arguments.size() > count) {
        fail(Error::parameter_not_allowed);
        return false;
    }
    return true;
}

std::string response_message(const std::vector<Answer> &answers) {
    std::string message;
    for (const Answer &answer : answers) {
        // Comparing addresses finds the first answer, so an empty first answer still gets its
        // separator. Answers "1" and "DC" become "1;DC" and the terminator.
        if (&answer != &answers.front()) message += ';';
        message += answer.bytes;
    }
    if (!answers.empty() && !answers.back().ends_itself) message += kTerminator;
    return message;
}

void Context::answer(std::string_view text) { answers_.push_back({std::string(text), false}); }

void Context::answer_block(std::string_view data, std::string_view trailer) {
    const std::string length = std::to_string(data.size());
    // 1500 bytes of data give the header "#41500": four digits follow, and they read 1500. The
    // trailer goes after the data and is not counted in that length.
    std::string bytes = "#" + std::to_string(length.size()) + length;
    bytes.append(data);
    bytes.append(trailer);
    answer_bytes(std::move(bytes));
}

void Context::answer_bytes(std::string bytes) { answers_.push_back({std::move(bytes), true}); }

}  // namespace vqd4k18::sim
