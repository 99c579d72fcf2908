// The command line of vqd4k18-gateway.
#pragma once

#include "server/address_filter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::gateway::program {

struct Settings {
    std::string resource;                    // the instrument to share
    std::string listen_address = "127.0.0.1";
    server::AddressFilter allow;             // empty: every client the address reaches
    std::uint16_t tcp_port = 5025;           // 0: a free one
    std::optional<std::uint16_t> http_port;  // the web page and its API; 0: a free one
    std::chrono::milliseconds page_wait{2000};  // how long a page request waits for the instrument
    std::string trace_path;                  // "": no trace
    std::string capture_path;                // "": no capture
    bool help = false;
    bool version = false;
};

// Fills settings from argv; an error message when a word cannot be taken ("" on success).
std::string parse_arguments(const std::vector<std::string> &words, const char *resource_variable, Settings *settings);

const char *usage_text();

}  // namespace vqd4k18::gateway::program
