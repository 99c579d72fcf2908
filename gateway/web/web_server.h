// The scope's web page and its JSON API, served over HTTP from the process that owns the
// instrument: every exchange goes through the same held instrument as the other clients'.
#pragma once

#include "server/address_filter.h"
#include "web/held_instrument.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::web {

struct WebOptions {
    std::string listen = "127.0.0.1";  // numeric address; loopback unless the user says otherwise
    std::uint16_t port = 0;            // 0: a free one
    server::AddressFilter allow;       // empty: every address
    // Required on every write from beyond loopback (header "X-Token" or query parameter
    // "token"); without it such clients may only look.
    std::string token;
    // How long a request waits for the instrument that another client holds.
    std::chrono::milliseconds hold_wait{2000};
    // The shortest time between two acquisitions read for the page.
    std::chrono::milliseconds frame_interval{100};
};

class WebServer {
public:
    WebServer(HeldInstrument &instrument, WebOptions options);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds and starts serving; false with the reason in error when the address cannot be had.
    bool start(std::string &error);
    void stop();
    std::uint16_t port() const;
    // The address to open in a browser, with the token when one is needed.
    std::string url() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// 32 hexadecimal digits from the system's random source.
std::string new_token();

}  // namespace vqd4k18::web
