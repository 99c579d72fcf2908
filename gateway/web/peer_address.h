// What the page's checks need to know of an address written as text: a peer's ("192.0.2.7",
// "::ffff:192.0.2.7", "::1") or the host part of a Host header ("[::1]").
#pragma once

#include <array>
#include <optional>
#include <string>

#include <sys/socket.h>

namespace vqd4k18::web {

// The 16 bytes of an IPv6 address or of an IPv4 one mapped into IPv6; nothing for other text.
std::optional<std::array<unsigned char, 16>> address_bytes(const std::string &address);
// 127.0.0.0/8, ::1, or an IPv4 loopback address mapped into IPv6.
bool is_loopback(const std::string &address);
// The address as a socket address (port 0), for the server's address filter; nothing for text
// that is not an address.
std::optional<sockaddr_storage> socket_address(const std::string &address);

}  // namespace vqd4k18::web
