// The simulated instrument: a serving thread reads what the driver writes on a pseudo-terminal's
// slave side, runs the commands against one State and writes each answer back. Network clients
// reach the same instrument through the server side (exchange below), each with a parser and
// answers of its own; every interface shares the state, faults and recording.
#pragma once

#include "sim/commands.h"
#include "sim/parser.h"
#include "sim/state.h"
#include "server/exchange_capture.h"
#include "server/instrument_endpoint.h"
#include "server/served_instrument.h"
#include "server/socket_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vqd4k18::sim {

// Ways to misbehave, for fault tests. An answer here is a response message: the answers to the
// queries of one program message, joined. The members marked "next" act on the next answer
// produced after set_fault (answers already queued are not touched) and then clear themselves.
struct Fault {
    bool silent = false;                  // read, record and run commands; never answer
    std::optional<std::string> identity;  // *IDN? answers this instead (another device)
    int delay_ms = 0;                     // each answer leaves this long after its command
    bool garbage = false;                 // each answer becomes non-numeric text and a CR
    std::optional<std::size_t> cut_next_after;      // send only the first N bytes of it
    // Hang up once N bytes of it are out and read (or half a second later).
    std::optional<std::size_t> hang_up_next_after;
    // Hang up once N more bytes have come in, the rest unread: the line goes away part-way
    // through a long command. Clears itself.
    std::optional<std::size_t> hang_up_after_receiving;
    // Rewrites the bytes of the next answer: a block longer than it announces, a header
    // without digits, and so on.
    std::function<std::string(std::string)> rewrite_next;
    // The "next" faults wait for the answer to a query on this header (SCPI notation, "TRACe").
    std::optional<std::string> next_answer_to;
};

class Simulator : public server::InstrumentEndpoint {
public:
    struct Options {
        // Rows tried before the built-in ones (test-only commands, or stand-ins for built-in ones).
        std::vector<Row> extra_rows;
        // Keep every byte and command for received() and commands(); a long-running program
        // turns it off.
        bool record = true;
        // Sees each command as it is parsed, on the serving thread while the simulator is
        // locked: it must not call the simulator.
        std::function<void(const std::string &)> on_command;
        // Sees the bytes as they arrive, before they are parsed; same rules as on_command.
        std::function<void(std::string_view)> on_received = nullptr;
        // Every client's messages and answers, the terminal's and the network servers', are
        // recorded there (it must outlive the simulator).
        server::ExchangeCapture *capture = nullptr;
    };

    Simulator();
    explicit Simulator(Options options);
    ~Simulator() override;
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens a pseudo-terminal, puts its slave side in raw mode and starts serving. False when
    // the terminal cannot be set up or the simulator is already started.
    bool start();
    // Stops serving and closes everything. Safe to call more than once.
    void stop();
    // The slave side, /dev/pts/N, that a driver opens.
    const std::string &device_path() const { return device_path_; }
    // Also serves raw TCP on address (numeric, IPv4 or IPv6) and port (0: a free one), every
    // client at the same time, each its own session. Before or after start. False when the port
    // cannot be had.
    bool listen_tcp(const std::string &address, std::uint16_t port);
    // The port listened on, 0 before listen_tcp.
    std::uint16_t tcp_port() const;

    // Goes away as an unplugged instrument would: the pseudo-terminal closes (its device path
    // vanishes, reads and writes on the slave side fail) and so do the TCP connections served
    // (the listener stays, for a later client). Returns once that is done.
    void hang_up();

    // Every byte received and every command parsed (as Command::text gives it) since the start
    // or the last clear_received, which clears both.
    std::string received() const;
    std::vector<std::string> commands() const;
    void clear_received();

    // Wait, without polling, until the condition holds or the time is up; false on time-out.
    // The bytes and commands counted are those recorded since the last clear_received, and
    // are fully handled (their answers queued) when these return true.
    bool wait_for_bytes(std::size_t count, int timeout_ms);
    bool wait_for_command(const std::string &header_substring, int timeout_ms);
    // Nothing left to read, to run or to send. Bytes just written to the slave take a moment
    // to reach the simulator; wait_for_bytes is the exact way to wait for them.
    bool wait_idle(int timeout_ms);

    template <class F>
    auto with_state(F &&f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(state_);
    }

    void set_fault(const Fault &fault);
    void clear_fault();

    // The IEEE 488.2 status byte: MAV while an answer waits, the error-queue bit while errors wait.
    std::uint8_t status_byte() const;

    // What network servers in front of this instrument share: its lock and its exchanges.
    server::ServedInstrument &served() { return served_; }

    // The instrument behind a network server: each client's message runs with a parser of its
    // own, so no other client's or the line's unfinished input joins it, and its answer goes to
    // that client alone. The faults act as over the line.
    server::Response exchange(const server::Client &client, std::string_view message, server::Clock::time_point deadline,
                              const server::MessageSent &sent) override;
    using server::InstrumentEndpoint::exchange;
    std::uint8_t status_byte(const server::Client &client, bool message_available) override;
    void report(const server::Client &client, server::ClientEvent event) override;

private:
    using Clock = std::chrono::steady_clock;
    // Where a message came from, and so where its answer goes: written back on the line, or
    // returned by exchange.
    enum class Origin { terminal, exchange };
    struct PendingAnswer {
        std::string bytes;
        std::size_t sent;
        Clock::time_point due;
        std::size_t hang_up_at;  // npos: none
    };

    void serve();
    void read_input();
    void write_output();
    bool handle_input_locked(Origin origin, Parser &parser, std::string_view bytes);  // false: it hung up
    void run_locked(Origin origin, const std::vector<Command> &commands);
    void add_answer_locked(const Command &command, Answer answer);
    void send_response_locked(Origin origin);
    void queue_output_locked(Origin origin, std::string bytes, std::size_t hang_up_at);
    std::string garbage_locked();
    bool linger_over_locked() const;
    void close_device_locked();
    void wake() const;

    const CommandSet commands_;
    const bool record_;
    const std::function<void(const std::string &)> on_command_;
    const std::function<void(std::string_view)> on_received_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
    Fault fault_;
    Parser parser_;
    std::vector<Answer> response_;  // the answers of the message being run
    std::size_t response_bytes_ = 0;
    bool response_awaited_ = false;  // one of them answers the header of Fault::next_answer_to
    std::string received_;
    std::vector<std::string> log_;
    std::deque<PendingAnswer> output_;
    std::size_t output_bytes_ = 0;
    std::minstd_rand garbage_random_;
    std::optional<Clock::time_point> lingering_since_;  // part of an answer out, hang-up due
    bool reading_ = false;
    bool serving_ = false;
    bool stopping_ = false;
    bool hang_up_requested_ = false;
    server::Response *exchange_response_ = nullptr;  // where an exchange's answers go
    Clock::time_point last_due_{};  // the latest an exchange's answer is due

    int master_ = -1;
    int slave_ = -1;  // kept open, so that the master sees no hang-up between driver sessions
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::string device_path_;
    std::string read_buffer_;  // the serving thread's alone
    std::thread thread_;
    server::ExchangeCapture *const capture_;
    std::unique_ptr<server::CapturedEndpoint> captured_;  // this instrument, seen through capture_
    server::ServedInstrument served_{captured_ ? static_cast<server::InstrumentEndpoint &>(*captured_) : *this};
    std::unique_ptr<server::SocketServer> socket_server_;  // once listen_tcp has it listen
};

}  // namespace vqd4k18::sim
