// The catalog check over any listing and any name: it sends the catalog query and nothing else,
// reads within the reception buffer, and finds a name that the listing holds as a whole entry
// while never finding one the listing does not hold at all.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "transfer/transfer.h"

#include <cctype>
#include <cstring>
#include <string>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "catalog";

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty() || part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t k = 0;
        while (k < part.size() && std::tolower(static_cast<unsigned char>(text[at + k])) ==
                                      std::tolower(static_cast<unsigned char>(part[k])))
            ++k;
        if (k == part.size()) return true;
    }
    return false;
}

}  // namespace

void catalog(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::string name(in.until(0));
    Script script;
    script.pieces = piece_sizes(in.byte(), 64);
    script.answer = std::string(in.rest());
    const std::string listing = script.answer;
    ReplaySession s(std::move(script));

    GuardedBuffer guarded_name(name.size() + 1);
    std::memcpy(guarded_name.data(), name.c_str(), name.size() + 1);
    static GuardedBuffer buffer(transfer::kReceptionBufferSize);
    bool present = true;
    const ViStatus status = transfer::catalog_contains(
        s.vi, buffer.data(), reinterpret_cast<const char *>(guarded_name.data()), &present);
    FUZZ_CHECK(kName, s.written == "MMEM:CAT?\r");

    // The listing as the read sees it: up to its carriage return, then up to a NUL.
    std::string_view seen(listing);
    const std::size_t cr = seen.find('\r');
    const bool ended = cr != std::string_view::npos;
    if (!ended) {
        FUZZ_CHECK(kName, status == VI_ERROR_TMO && !present);
        return;
    }
    FUZZ_CHECK(kName, status == VI_SUCCESS);
    seen = seen.substr(0, cr + 1);
    seen = seen.substr(0, seen.find('\0'));
    if (present) FUZZ_CHECK(kName, contains_ignoring_case(seen, name));
    // An entry as the instrument lists it: the quoted name and a comma.
    const bool plain_name = !name.empty() && name.find_first_of("\",\r") == std::string::npos;
    if (plain_name && contains_ignoring_case(seen, "\"" + name + ",")) FUZZ_CHECK(kName, present);
}

}  // namespace vqd4k18::fuzz
