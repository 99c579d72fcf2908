// What the clients of the instrument side exchange, written as the driver's capture writes it
// (VQD4K18_CAPTURE: every byte, blocks in base64, one line each): each client's message as a
// write, its answer as a read, under the client's address. A session of any client (pyvisa-py,
// lxi, a user's program) so captured can be served again with vqd4k18-sim --replay.
#pragma once

#include "platform/io_trace.h"
#include "server/instrument_endpoint.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vqd4k18::server {

class ExchangeCapture {
public:
    // Appending to path; null when it cannot be opened (said on standard error).
    static std::unique_ptr<ExchangeCapture> open(const std::string &path);
    explicit ExchangeCapture(std::shared_ptr<platform::TraceFile> file) : file_(std::move(file)) {}

    void record(const Client &client, platform::TraceDirection direction, std::string_view bytes,
                ViStatus status = VI_SUCCESS);
    void forget(const Client &client);

private:
    static constexpr std::size_t kClientsKept = 256;  // where each direction stands, the newest clients'

    std::shared_ptr<platform::TraceFile> file_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<platform::SessionTrace>> clients_;
};

// An endpoint whose clients' messages and answers are captured on their way through.
class CapturedEndpoint final : public InstrumentEndpoint {
public:
    CapturedEndpoint(InstrumentEndpoint &inner, ExchangeCapture &capture) : inner_(inner), capture_(capture) {}

    Response exchange(const Client &client, std::string_view message, Clock::time_point deadline,
                      const MessageSent &sent) override;
    std::uint8_t status_byte(const Client &client, bool message_available) override {
        return inner_.status_byte(client, message_available);
    }
    void report(const Client &client, ClientEvent event) override { inner_.report(client, event); }
    void device_clear(const Client &client) override { inner_.device_clear(client); }
    void client_gone(const Client &client) override {
        capture_.forget(client);
        inner_.client_gone(client);
    }

private:
    InstrumentEndpoint &inner_;
    ExchangeCapture &capture_;
};

}  // namespace vqd4k18::server
