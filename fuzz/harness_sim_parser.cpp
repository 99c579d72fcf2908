// The simulator's command parser, and the command set behind it: the same bytes give the same
// commands however they are split into reads, the limits of a command hold, and running the
// commands against an instrument state leaves it consistent.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "sim/commands.h"
#include "sim/parser.h"

#include <string>
#include <vector>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "sim_parser";
constexpr std::size_t kCommandsRun = 4;

bool same(const sim::Command &a, const sim::Command &b) {
    if (a.header != b.header || a.query != b.query || a.error != b.error || a.ends_message != b.ends_message)
        return false;
    if (a.arguments.size() != b.arguments.size()) return false;
    for (std::size_t i = 0; i < a.arguments.size(); ++i)
        if (a.arguments[i].kind != b.arguments[i].kind || a.arguments[i].text != b.arguments[i].text) return false;
    return true;
}

}  // namespace

void sim_parser(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::vector<std::size_t> pieces = piece_sizes(in.byte(), 16);
    const std::string_view bytes = in.rest();

    sim::Parser whole_parser;
    const std::vector<sim::Command> whole = whole_parser.feed(bytes);

    sim::Parser split_parser;
    std::vector<sim::Command> split;
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const std::size_t piece = pieces.empty() ? 1 : pieces[k % pieces.size()];
        for (sim::Command &c : split_parser.feed(bytes.substr(at, piece))) split.push_back(std::move(c));
        at += piece;
    }
    FUZZ_CHECK(kName, whole.size() == split.size());
    for (std::size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(kName, same(whole[i], split[i]));

    // Running a command matches its header against every row: the first few are enough to
    // reach the handlers with any arguments.
    static const sim::CommandSet commands;
    // Every input starts from the instrument's own settings, as the simulator does.
    sim::State state;
    commands.reset_settings(state);
    std::size_t run = 0;
    for (const sim::Command &command : whole) {
        FUZZ_CHECK(kName, command.arguments.size() <= sim::Parser::max_arguments);
        if (command.error != sim::Error::none) continue;
        FUZZ_CHECK(kName, !command.header.empty());
        FUZZ_CHECK(kName, command.header.size() <= sim::Parser::max_header);
        if (++run > kCommandsRun) continue;
        const std::vector<sim::Answer> answers = commands.execute(command, state);
        FUZZ_CHECK(kName, answers.empty() || !sim::response_message(answers).empty());
        FUZZ_CHECK(kName, state.errors.size() <= sim::State::error_queue_capacity);
    }
}

}  // namespace vqd4k18::fuzz
