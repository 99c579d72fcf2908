// SCPI notation for headers and keywords, compiled once and matched without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::sim {

// A mnemonic in SCPI notation: its capitals (and digits) are the short form, the whole word the
// long form ("DINTerface": DINT or DINTERFACE). A word that does not begin with a letter or '*'
// has only its whole form ("800mV"). Both forms are kept in upper case.
struct Mnemonic {
    std::string short_form;
    std::string long_form;
    std::string answer_form;  // how a query gives it back: the short form, or a non-word as written

    explicit Mnemonic(std::string_view notation);
    bool matches(std::string_view word) const;  // either form, any letter case
};

// A header pattern: nodes separated by ':', an optional node in brackets, a '#' after a node for
// a numeric suffix: "DISPlay:TRACe:STATe#", "SYSTem:ERRor[:NEXT]", "TRIGger[:SEQuence#]:LEVel".
class HeaderPattern {
public:
    // Throws std::invalid_argument on a notation it cannot read (a fault in a command table).
    explicit HeaderPattern(std::string_view notation);

    // True when the resolved header matches. *suffixes gets one value per '#' of the pattern,
    // 1 where the header carries none or leaves an optional node out.
    bool match(std::string_view header, std::vector<int> *suffixes) const;

    std::size_t suffix_count() const { return suffix_count_; }

    // The short forms of every node, optional ones included, with the suffixes given (missing
    // ones 1): "DISP:TRAC:STAT2". Names the setting of a property row.
    std::string key(const std::vector<int> &suffixes) const;

private:
    struct Node {
        Mnemonic mnemonic;
        bool suffix;
        bool optional;
    };

    bool match_from(std::size_t node, const std::vector<std::string_view> &words, std::size_t word,
                    std::vector<int> *suffixes) const;

    std::vector<Node> nodes_;
    std::size_t suffix_count_ = 0;
};

}  // namespace vqd4k18::sim
