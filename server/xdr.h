// The few XDR (RFC 4506) pieces the server's RPC calls and replies need, over bytes held whole:
// each value is copied out with memcpy, so no read depends on the alignment of the record, and an
// opaque or string is only taken when its announced length is within both its bound and the
// bytes actually there, so a length announced by a peer never allocates anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqd4k18::server {

class XdrReader {
public:
    explicit XdrReader(std::string_view bytes) : bytes_(bytes) {}

    bool u32(std::uint32_t *value);
    bool i32(std::int32_t *value);
    bool boolean(bool *value);
    // Variable-length opaque data or a string of at most max bytes, as a view into the bytes.
    bool opaque(std::size_t max, std::string_view *value);
    bool ok() const { return ok_; }
    std::size_t left() const { return bytes_.size() - at_; }
    std::string_view rest() const { return bytes_.substr(at_); }

private:
    bool fail() { return ok_ = false; }

    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

class XdrWriter {
public:
    void u32(std::uint32_t value);
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void opaque(std::string_view value);
    std::string &bytes() { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace vqd4k18::server
