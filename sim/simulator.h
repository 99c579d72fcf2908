// The simulated instrument: a serving thread reads what the driver writes, on a pseudo-terminal's
// slave side or over a TCP connection, runs the commands against one State and writes each answer
// back on the stream its command came from. Every stream shares the state, faults and recording.
#pragma once

#include "sim/commands.h"
#include "sim/parser.h"
#include "sim/state.h"
#include "server/instrument_endpoint.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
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
    // Also serves raw TCP on address (numeric, IPv4 or IPv6) and port (0: a free one), one
    // connection at a time: the next waits until the one served closes. Before or after start.
    // False when the port cannot be had.
    bool listen_tcp(const std::string &address, std::uint16_t port);
    // The port listened on, 0 before listen_tcp.
    std::uint16_t tcp_port() const;

    // Goes away as an unplugged instrument would: the pseudo-terminal closes (its device path
    // vanishes, reads and writes on the slave side fail) and so does the TCP connection served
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

    // The instrument at the level of messages, for transports that carry them whole (VXI-11),
    // with the same parser, answers and faults as the line.
    struct AnswerPart {
        std::string bytes;
        bool end = false;      // these bytes finish the answer
        bool hang_up = false;  // the instrument goes away after these bytes
    };
    enum class Take { bytes, timed_out, aborted };
    // Hands in bytes of a message, as if they had come over the line; end: they end it.
    // False when the instrument went away on receiving them (Fault::hang_up_after_receiving).
    bool receive_message(std::string_view bytes, bool end);
    // Up to max bytes of the first answer once it is due, stopping after term_char when one is
    // given; waits until deadline for it.
    Take take_answer(std::size_t max, std::optional<char> term_char, std::chrono::steady_clock::time_point deadline,
                     AnswerPart *out);
    // Ends every take_answer waiting now with Take::aborted.
    void abort_takes();
    // IEEE 488.2 device clear: input not yet parsed and answers not yet read are dropped.
    void clear_device();
    // The IEEE 488.2 status byte: MAV while an answer waits, the error-queue bit while errors wait.
    std::uint8_t status_byte() const;

    // The instrument behind a network server: each client's message runs with a parser of its
    // own, so no other client's or the line's unfinished input joins it, and its answer goes to
    // that client alone. The faults act as over the line.
    server::Response exchange(const server::Client &client, std::string_view message,
                              server::Clock::time_point deadline) override;
    std::uint8_t status_byte(const server::Client &client, bool message_available) override;
    void report(const server::Client &client, server::ClientEvent event) override;

private:
    using Clock = std::chrono::steady_clock;
    // Where a message came from, and so where its answer goes: written back on the stream, or
    // taken by take_answer.
    enum class Origin { terminal, connection, message, exchange };
    struct PendingAnswer {
        std::string bytes;
        std::size_t sent;
        Clock::time_point due;
        std::size_t hang_up_at;  // npos: none
        Origin origin;
    };

    void serve();
    void read_input(Origin origin);
    void accept_connection();
    void write_output();
    int fd_of_locked(Origin origin) const;
    bool handle_input_locked(Origin origin, Parser &parser, std::string_view bytes);  // false: it hung up
    void run_locked(Origin origin, const std::vector<Command> &commands);
    void add_answer_locked(const Command &command, Answer answer);
    void send_response_locked(Origin origin);
    void queue_output_locked(Origin origin, std::string bytes, std::size_t hang_up_at);
    std::string garbage_locked();
    bool linger_over_locked() const;
    void close_device_locked();
    void close_connection_locked();
    void close_locked(Origin origin);
    void drop_answers_locked(Origin origin);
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
    std::uint64_t aborts_ = 0;  // abort_takes calls
    server::Response *exchange_response_ = nullptr;  // where an exchange's answers go

    int master_ = -1;
    int slave_ = -1;  // kept open, so that the master sees no hang-up between driver sessions
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t tcp_port_ = 0;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::string device_path_;
    std::string read_buffer_;  // the serving thread's alone
    std::thread thread_;
};

}  // namespace vqd4k18::sim
