// Capturing what the instrument side's clients exchange.
#include "server/exchange_capture.h"

namespace vqd4k18::server {

std::unique_ptr<ExchangeCapture> ExchangeCapture::open(const std::string &path) {
    std::shared_ptr<platform::TraceFile> file = platform::open_trace_file(path, "the capture");
    return file ? std::make_unique<ExchangeCapture>(std::move(file)) : nullptr;
}

// Record and forget share a mutex because client_gone, which leads to forget, is not serialised
// with other clients' exchanges.
void ExchangeCapture::record(const Client &client, platform::TraceDirection direction, std::string_view bytes,
                             ViStatus status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto found = clients_.find(client.id);
    if (found == clients_.end()) {
        // With 256 traces held, the 257th client pushes out the lowest id. A client pushed out
        // that speaks again just gets a new SessionTrace.
        if (clients_.size() >= kClientsKept) clients_.erase(clients_.begin());  // the oldest: ids only grow
        found = clients_
                    .emplace(client.id, std::make_unique<platform::SessionTrace>(file_, client.address,
                                                                                platform::TraceDetail::whole))
                    .first;
    }
    found->second->log(static_cast<ViSession>(client.id), direction, reinterpret_cast<const unsigned char *>(bytes.data()),
               bytes.size(), status);
}

void ExchangeCapture::forget(const Client &client) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(client.id);
}

// The message is recorded before the instrument runs it, so one that times out or fails still
// shows in the capture, as a write with no read after it.
Response CapturedEndpoint::exchange(const Client &client, std::string_view message, Clock::time_point deadline,
                                    const MessageSent &sent) {
    capture_.record(client, platform::TraceDirection::write, message);
    Response response = inner_.exchange(client, message, deadline, sent);
    // An empty answer, as for a message with no query, leaves no read line.
    if (!response.bytes.empty()) capture_.record(client, platform::TraceDirection::read, response.bytes);
    return response;
}

}  // namespace vqd4k18::server
