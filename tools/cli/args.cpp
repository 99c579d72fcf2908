// The words of one subcommand taken apart: options by name, then positionals.
#include "args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace vqd4k18::cli {

// Takes a command line's words apart by consuming them: each lookup by name erases what it matched
// from words_ and notes the name in known_. A dashed word then still in front of "--" counts as
// unknown, so the positionals have to be asked for last. The index of the first "--" is worked out
// afresh on each use, since erasing and inserting move it. The free functions turn a value's text
// into a number or an index and word the hints in error messages.
std::size_t Args::end_of_options() const {
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (words_[i] == "--") return i;
    return words_.size();
}

std::optional<std::string> Args::value(const std::string &name) {
    known_.push_back(name);
    std::optional<std::string> found;
    const std::string with_equals = name + "=";
    for (std::size_t i = 0; i < end_of_options();) {
        if (words_[i] == name) {
            // "--" ends the options and cannot be a value; any other next word is taken, dash or
            // not, so "--offset -1" works.
            if (i + 1 >= end_of_options()) throw UsageError("option " + name + " needs a value");
            found = words_[i + 1];
            // Both words go and i stays, because the next unread word has moved down to it.
            words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i), words_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else if (words_[i].compare(0, with_equals.size(), with_equals) == 0) {
            found = words_[i].substr(with_equals.size());
            words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return found;
}

std::optional<std::string> Args::value_or_bare(const std::string &name) {
    for (std::size_t i = 0; i < end_of_options(); ++i) {
        if (words_[i] != name) continue;
        const bool bare = i + 1 >= end_of_options() || words_[i + 1].compare(0, 2, "--") == 0;
        // The empty word makes a pair that value() can take: "--x --y" becomes "--x", "", "--y". A
        // single dash does not end the option, so "-1.5" is still its value.
        if (bare) words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(i) + 1, "");
    }
    return value(name);
}

bool Args::flag(const std::string &name) {
    known_.push_back(name);
    bool found = false;
    for (std::size_t i = 0; i < end_of_options();) {
        if (words_[i] == name) {
            found = true;
            words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (words_[i].compare(0, name.size() + 1, name + "=") == 0) {
            throw UsageError("option " + name + " takes no value");
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> Args::positionals() {
    std::vector<std::string> out;
    const std::size_t end = end_of_options();
    for (std::size_t i = 0; i < words_.size(); ++i) {
        // Drops the first "--" alone; a second one lies past end and is kept as a positional.
        if (i == end) continue;
        // A lone "-" and negative numbers are values, not options.
        const std::string &word = words_[i];
        if (i < end && word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9') && word[1] != '.') {
            // The hint compares names only, so "--rnage=4V" is looked up as "--rnage".
            const std::string option = word.substr(0, word.find('='));
            const std::string guess = nearest(option, known_);
            throw UsageError("unknown option " + word + (guess.empty() ? "" : " (did you mean " + guess + "?)"));
        }
        out.push_back(word);
    }
    return out;
}

double parse_real(const std::string &option, const std::string &text) {
    // strtod sets errno only on failure, so a value left by an earlier call would pass for a range
    // error.
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw UsageError(option + ": '" + text + "' is not a number");
    return value;
}

int parse_integer(const std::string &option, const std::string &text) {
    errno = 0;
    char *end = nullptr;
    // A long may be wider than an int, so the range is checked before the cast. Base 10 stops at
    // the x of "0x10", which is then refused.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw UsageError(option + ": '" + text + "' is not a whole number");
    return static_cast<int>(value);
}

std::optional<double> parse_quantity(const std::string &option, const std::string &text, const std::string &unit) {
    if (text.size() <= unit.size() || text.compare(text.size() - unit.size(), unit.size(), unit) != 0) return std::nullopt;
    std::string number = text.substr(0, text.size() - unit.size());
    static const std::pair<char, double> kPrefixes[] = {{'f', 1e-15}, {'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6},
                                                        {'m', 1e-3},  {'k', 1e3},   {'M', 1e6},  {'G', 1e9}};
    // "250us" with unit "s" leaves "250u": the u is popped, 250 is parsed and scaled by 1e-6. A
    // lone "u" stays and is refused as a number.
    double scale = 1;
    for (const auto &[prefix, factor] : kPrefixes)
        if (number.size() > 1 && number.back() == prefix) {
            scale = factor;
            number.pop_back();
            break;
        }
    return parse_real(option, number) * scale;
}

std::string nearest(const std::string &word, const std::vector<std::string> &candidates) {
    // Levenshtein distance, ignoring case, by one row of the table at a time.
    auto distance = [](const std::string &a, const std::string &b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            // Keeps the previous row's entry at j - 1, which the loop has overwritten by the time
            // it is needed.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t above = row[j];
                const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(b[j - 1]));
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[b.size()];
    };
    std::string best;
    // Only a distance below this wins, the first of equals staying: "--rnage" has 7 characters, so
    // the limit is 7 / 3 + 1 = 3 and "--range", 2 edits away, is accepted.
    std::size_t best_distance = word.size() / 3 + 1;
    for (const std::string &candidate : candidates) {
        const std::size_t d = distance(word, candidate);
        if (d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

std::string choice_list(const std::vector<std::string> &choices) {
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i)
        list += (i ? (i + 1 == choices.size() ? " or " : ", ") : "") + choices[i];
    return list;
}

int parse_choice(const std::string &option, const std::string &text, const std::vector<std::string> &choices) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (strcasecmp(choices[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
    throw UsageError(option + ": '" + text + "' is not one of " + choice_list(choices));
}

}  // namespace vqd4k18::cli
