// Traces and the file store: the trace query in either record layout, the catalog, reading a
// file, and storing a trace as a file.
#include "sim/commands.h"
#include "sim/trace.h"

#include <cctype>
#include <optional>
#include <string>

namespace vqd4k18::sim {

namespace {

constexpr char kFileTrailer[] = "\r\n";
constexpr std::size_t kStoreCapacity = 4 * 1024 * 1024;
constexpr std::size_t kRecordHeaderSize = 8;  // "#6200034": a file keeps what follows

// "INT1" or "INTernal2" in any case: the input number, or the error reported.
std::optional<int> trace_source(Context &c, std::size_t index) {
    const Argument &argument = c.argument(index);
    std::string word;
    for (char ch : argument.text) word += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (int input = 1; input <= 2; ++input) {
        const std::string n = std::to_string(input);
        if (argument.kind == Argument::Kind::plain && (word == "INT" + n || word == "INTERNAL" + n)) return input;
    }
    c.fail(Error::illegal_parameter_value);
    return std::nullopt;
}

// FORM:DINT 1 selects the binary-header record where its table of record lengths holds this
// one; the text-header record states any interval.
void query_trace(Context &c) {
    if (!c.expect_arguments(1)) return;
    const auto input = trace_source(c, 0);
    if (!input) return;
    const bool binary_asked = c.state.settings["FORM:DINT"] == "1";
    AcquiredInput &acquisition = acquired(c.state, *input);
    const bool binary = binary_asked && acquisition.scaling().exact_timebase_code;
    const std::string &record = binary ? acquisition.binary_record() : acquisition.text_record();
    c.state.note_reading(acquisition.record_clipped());
    std::string answer;
    answer.reserve(record.size() + sizeof kTraceTrailer);
    answer.append(record).append(kTraceTrailer);
    c.answer_bytes(std::move(answer));
}

// <used>,<free>,"NAME.EXT,,<size>",... as SCPI lists a mass-memory catalog.
void query_catalog(Context &c) {
    if (!c.expect_arguments(0)) return;
    std::size_t used = 0;
    std::string entries;
    for (const auto &[name, content] : c.state.files) {
        used += content.size();
        entries += ",\"" + name + ",," + std::to_string(content.size()) + "\"";
    }
    const std::size_t free = used < kStoreCapacity ? kStoreCapacity - used : 0;
    c.answer(std::to_string(used) + "," + std::to_string(free) + entries);
}

void query_file(Context &c) {
    if (!c.expect_arguments(1)) return;
    const auto name = file_name_argument(c, 0);
    if (!name) return;
    const std::string *content = c.state.find_file(*name);
    if (!content) {
        c.fail(Error::file_name_not_found);
        return;
    }
    c.answer_block(*content, kFileTrailer);
}

// A trace file holds the binary-header record after its block header, whatever FORM:DINT says,
// so reading the file back answers "#6200034" and the record in one block.
void store_trace(Context &c) {
    if (!c.expect_arguments(2)) return;
    const auto input = trace_source(c, 0);
    if (!input) return;
    const auto name = file_name_argument(c, 1);
    if (!name) return;
    AcquiredInput &acquisition = acquired(c.state, *input);
    c.state.note_reading(acquisition.record_clipped());
    c.fail(c.state.store_file(*name, acquisition.binary_record().substr(kRecordHeaderSize)));
}

constexpr Row kRows[] = {
    query_row("TRACe", query_trace),
    query_row("MMEMory:CATalog", query_catalog),
    query_row("MMEMory:DATA", query_file),
    command_row("MMEMory:STORe:TRACe", store_trace),
};

}  // namespace

std::optional<std::string> file_name_argument(Context &c, std::size_t index) {
    const Argument &argument = c.argument(index);
    if (argument.kind != Argument::Kind::string) {
        c.fail(Error::data_type_error);
        return std::nullopt;
    }
    if (!State::valid_file_name(argument.text)) {
        c.fail(Error::file_name_error);
        return std::nullopt;
    }
    return argument.text;
}

Table transfer_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
