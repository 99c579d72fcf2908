// SCPI header and keyword patterns: short and long forms, numeric suffixes, any case.
#include "sim/pattern.h"

#include <stdexcept>

namespace vqd4k18::sim {

namespace {

// Compiles SCPI notation into nodes once and then tests received headers against them. The
// HeaderPattern constructor splits the notation at ':' and brackets and builds a Mnemonic from
// each word. match cuts a header into words and hands them to match_from, which walks nodes and
// words together and backs out of a choice that fails. key turns the suffixes that match collected
// into one upper-case name, so different spellings of a header share it.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view upper, std::string_view word) {
    if (upper.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (upper[i] != to_upper(word[i])) return false;
    }
    return true;
}

// More digits than this cannot be a suffix; such a header matches nothing.
constexpr std::size_t kMaxSuffixDigits = 6;

}  // namespace

Mnemonic::Mnemonic(std::string_view notation) {
    const bool scpi_word = !notation.empty() && (is_letter(notation[0]) || notation[0] == '*');
    for (char c : notation) {
        long_form.push_back(to_upper(c));
        // Lower-case letters of a SCPI word are left out here: "DINTerface" gives DINT beside
        // DINTERFACE. "800mV" begins with a digit, so both forms become 800MV and only answer_form
        // keeps the small m.
        if (!scpi_word || !is_lower(c)) short_form.push_back(to_upper(c));
    }
    answer_form = scpi_word ? short_form : std::string(notation);
}

bool Mnemonic::matches(std::string_view word) const {
    return equal_ignoring_case(short_form, word) || equal_ignoring_case(long_form, word);
}

HeaderPattern::HeaderPattern(std::string_view notation) {
    bool optional = false;
    std::string word;
    auto end_node = [&](bool closing) {
        // Neighbouring separators leave no word between them: in "TRIGger[:SEQuence#]:LEVel" the
        // ':' after '[' and the one after ']' end nothing.
        if (word.empty()) return;
        bool suffix = false;
        if (word.back() == '#') {
            suffix = true;
            word.pop_back();
        }
        // A trailing digit would be taken for a suffix when matching.
        if (word.empty() || is_digit(word.back())) throw std::invalid_argument("digit ends a node: " + std::string(notation));
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = word[i];
            if (!(is_letter(c) || (i > 0 && is_digit(c)) || (i == 0 && c == '*' && nodes_.empty()))) {
                throw std::invalid_argument("bad header pattern: " + std::string(notation));
            }
        }
        // A ':' inside brackets passes closing as false, so optional marks those nodes too; each
        // node of a bracket can then be left out by itself.
        nodes_.push_back({Mnemonic(word), suffix, optional || closing});
        if (suffix) ++suffix_count_;
        word.clear();
    };
    for (char c : notation) {
        if (c == ':') {
            end_node(false);
        } else if (c == '[') {
            if (optional) throw std::invalid_argument("nested brackets: " + std::string(notation));
            end_node(false);
            optional = true;
        } else if (c == ']') {
            if (!optional) throw std::invalid_argument("unbalanced bracket: " + std::string(notation));
            end_node(true);
            optional = false;
        } else {
            word.push_back(c);
        }
    }
    if (optional) throw std::invalid_argument("unbalanced bracket: " + std::string(notation));
    end_node(false);
    if (nodes_.empty()) throw std::invalid_argument("empty header pattern");
}

bool HeaderPattern::match(std::string_view header, std::vector<int> *suffixes) const {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = header.find(':', start);
        words.push_back(header.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    suffixes->clear();
    return match_from(0, words, 0, suffixes);
}

// Takes the word with this node first, and leaves an optional node out only if that fails here or
// further on. For "TRIGger[:SEQuence#]:LEVel" and TRIG:LEV, LEV does not fit SEQuence, so 1 is
// stored and LEV is tried on LEVel.
bool HeaderPattern::match_from(std::size_t node, const std::vector<std::string_view> &words,
                               std::size_t word, std::vector<int> *suffixes) const {
    if (node == nodes_.size()) return word == words.size();
    const Node &pattern = nodes_[node];
    if (word < words.size()) {
        std::string_view text = words[word];
        std::size_t digits = 0;
        while (digits < text.size() && is_digit(text[text.size() - 1 - digits])) ++digits;
        const std::string_view name = text.substr(0, text.size() - digits);
        // Digits on a node without '#' refuse the word. The digit limit also keeps std::stoi in
        // range, as 999999 is the largest value.
        const bool suffix_fits = digits == 0 || (pattern.suffix && digits <= kMaxSuffixDigits);
        if (suffix_fits && pattern.mnemonic.matches(name)) {
            const std::size_t mark = suffixes->size();
            if (pattern.suffix) {
                suffixes->push_back(digits == 0 ? 1 : std::stoi(std::string(text.substr(name.size()))));
            }
            if (match_from(node + 1, words, word + 1, suffixes)) return true;
            // Takes back what this try and the deeper ones stored, so a failed match leaves the
            // list empty.
            suffixes->resize(mark);
        }
    }
    if (!pattern.optional) return false;
    const std::size_t mark = suffixes->size();
    if (pattern.suffix) suffixes->push_back(1);
    if (match_from(node + 1, words, word, suffixes)) return true;
    suffixes->resize(mark);
    return false;
}

std::string HeaderPattern::key(const std::vector<int> &suffixes) const {
    std::string key;
    std::size_t next_suffix = 0;
    for (const Node &node : nodes_) {
        if (!key.empty()) key += ':';
        key += node.mnemonic.short_form;
        if (node.suffix) {
            // Suffixes are taken in the order of the '#' nodes, the order in which match stored
            // them.
            key += std::to_string(next_suffix < suffixes.size() ? suffixes[next_suffix] : 1);
            ++next_suffix;
        }
    }
    return key;
}

}  // namespace vqd4k18::sim
