// The words of one subcommand taken apart: options by name, then positionals.
#include "args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace vqd4k18::cli {

std::size_t Args::end_of_options() const {
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (words_[i] == "--") return i;
    return words_.size();
}

std::optional<std::string> Args::value(const std::string &name) {
    std::optional<std::string> found;
    const std::string with_equals = name + "=";
    for (std::size_t i = 0; i < end_of_options();) {
        if (words_[i] == name) {
            if (i + 1 >= end_of_options()) throw UsageError("option " + name + " needs a value");
            found = words_[i + 1];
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

bool Args::flag(const std::string &name) {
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
        if (i == end) continue;
        // A lone "-" and negative numbers are values, not options.
        const std::string &word = words_[i];
        if (i < end && word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9') && word[1] != '.')
            throw UsageError("unknown option " + word);
        out.push_back(word);
    }
    return out;
}

double parse_real(const std::string &option, const std::string &text) {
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
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw UsageError(option + ": '" + text + "' is not a whole number");
    return static_cast<int>(value);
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
