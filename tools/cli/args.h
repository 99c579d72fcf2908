// The words of one subcommand: options taken by name, then the positional words left over.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqd4k18::cli {

// A word the program cannot accept; reported with the subcommand's usage hint, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Args {
public:
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}

    // "--name VALUE" or "--name=VALUE"; the last one given wins. A missing value is refused.
    std::optional<std::string> value(const std::string &name);
    // "--name" alone.
    bool flag(const std::string &name);
    // "--name VALUE", "--name=VALUE", or "--name" alone (last, or before another option), which
    // gives "".
    std::optional<std::string> value_or_bare(const std::string &name);
    // What remains once every option has been taken; an unknown option is refused here. Words
    // after "--" are positional even when they begin with a dash.
    std::vector<std::string> positionals();

private:
    std::vector<std::string> words_;
    std::vector<std::string> known_;  // every option asked for, for "did you mean"
    std::size_t end_of_options() const;
};

// Numbers as the user writes them: the whole word must be the number, and it must be finite.
double parse_real(const std::string &option, const std::string &text);
int parse_integer(const std::string &option, const std::string &text);
// A number with an SI prefix and the unit after it ("250us", "-1.5mV", "2e-4s"); nothing when
// the text does not end in the unit (a number with another unit, or none).
std::optional<double> parse_quantity(const std::string &option, const std::string &text, const std::string &unit);
// The word of candidates nearest to word (edit distance, at most a third of its length), or "".
std::string nearest(const std::string &word, const std::vector<std::string> &candidates);
// "a, b or c".
std::string choice_list(const std::vector<std::string> &choices);
// One of the words of a small choice, ignoring case; the index of the word that matched.
int parse_choice(const std::string &option, const std::string &text, const std::vector<std::string> &choices);

}  // namespace vqd4k18::cli
