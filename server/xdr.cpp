/*
 * Reads and writes big-endian 32-bit words and length-prefixed data padded to four bytes. A failed
 * read clears the reader's ok flag for good, so later reads fail as well and a caller can check
 * once after a series.
 */
#include "server/xdr.h"

#include <cstring>

namespace vqd4k18::server {

bool XdrReader::u32(std::uint32_t *value) {
    if (!ok_ || left() < 4) return fail();
    unsigned char b[4];
    std::memcpy(b, bytes_.data() + at_, 4);
    at_ += 4;
    *value = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    return true;
}

bool XdrReader::i32(std::int32_t *value) {
    std::uint32_t raw = 0;
    if (!u32(&raw)) return false;
    *value = static_cast<std::int32_t>(raw);
    return true;
}

bool XdrReader::boolean(bool *value) {
    std::uint32_t raw = 0;
    if (!u32(&raw) || raw > 1) return fail();
    *value = raw == 1;
    return true;
}

bool XdrReader::opaque(std::size_t max, std::string_view *value) {
    std::uint32_t length = 0;
    if (!u32(&length) || length > max || length > left()) return fail();
    // Padding counts towards the record: a length of 5 takes (5 + 3) & ~3 = 8 bytes, and all 8
    // must be there before at_ moves.
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
    if (padded > left()) return fail();
    *value = bytes_.substr(at_, length);
    at_ += padded;
    return true;
}

void XdrWriter::u32(std::uint32_t value) {
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
    bytes_.append(b, 4);
}

void XdrWriter::opaque(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
    // The outer % 4 turns a pad of 4 into 0: size 5 gets 3 zero bytes, size 8 none.
    bytes_.append((4 - value.size() % 4) % 4, '\0');
}

}  // namespace vqd4k18::server
