// A capture served again as an instrument: on a pseudo-terminal of its own and, as an instrument
// endpoint, behind the network servers. One walk through the capture for all of them, as one
// instrument has one conversation; with loop, a capture served whole starts again for whoever
// comes next. A departure from the capture ends the replay: the terminal hangs up, a network
// client's connection closes, and the report goes to on_departure.
#pragma once

#include "server/instrument_endpoint.h"
#include "sim/replay.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vqd4k18::sim {

class ReplayService final : public server::InstrumentEndpoint {
public:
    struct Options {
        ReplayMatch match = ReplayMatch::exact;
        bool loop = false;
        // Called once, on whichever thread met the departure, with the report.
        std::function<void(const std::string &report)> on_departure;
    };

    ReplayService(ReplayScript script, Options options);
    ~ReplayService() override;
    ReplayService(const ReplayService &) = delete;
    ReplayService &operator=(const ReplayService &) = delete;

    // Serves on a pseudo-terminal; false when none can be had.
    bool start_terminal();
    const std::string &device_path() const { return device_path_; }
    void stop();

    // "served 12 of 12 commands" or the departure's report.
    std::string summary() const;
    bool served_whole() const;
    bool departed() const;

    server::Response exchange(const server::Client &client, std::string_view message, server::Clock::time_point deadline,
                              const server::MessageSent &sent) override;
    std::uint8_t status_byte(const server::Client &client, bool message_available) override;
    void report(const server::Client &, server::ClientEvent) override {}

private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        std::string bytes;
        Clock::time_point when;
    };

    // The walk, under mutex_: the answers to bytes received now, or the departure.
    Replay::Outcome receive_locked(std::string_view bytes);
    void serve_terminal();
    void hang_up_terminal();

    const ReplayScript script_;
    const Options options_;
    mutable std::mutex mutex_;
    Replay replay_;
    bool departure_said_ = false;
    std::size_t rounds_ = 0;  // whole servings, with loop

    int master_ = -1;
    int slave_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::atomic<bool> stopping_{false};
    std::string device_path_;
    std::deque<Due> terminal_output_;  // the terminal thread's alone
    std::thread thread_;
};

}  // namespace vqd4k18::sim
