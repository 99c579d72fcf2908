// The serving thread of the simulated instrument: reading, running commands, answering, faults.
#include "sim/simulator.h"

#include "sim/pseudo_terminal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vqd4k18::sim {

namespace {

// Serves a simulated instrument to a pseudo-terminal's client from a thread of its own and to
// network clients through exchange. Both routes feed handle_input_locked, whose parser yields
// commands; run_locked executes them, and send_response_locked joins the answers of one message,
// applies the faults and queues the result for write_output or puts it into the exchange's
// response. mutex_ guards the state they share, and the methods ending in _locked expect it held.
// Progress is announced on changed_, where hang_up and the wait methods sleep.
constexpr std::size_t kReadChunk = 1 << 16;
// Answers nobody reads pile up to this much; beyond it they are dropped as a deadlock.
constexpr std::size_t kMaxPendingOutput = 16u << 20;
// The largest size_t, so that in write_output the smaller of it and an answer's length is the
// whole answer.
constexpr std::size_t kNoHangUp = static_cast<std::size_t>(-1);
// A hang-up throws away what the slave side has not read yet. Before hanging up part-way
// through an answer the line stays open until the reader has taken the bytes sent (and at least
// kLingerMin, for bytes still on their way into the slave's queue), or kLingerMax at most.
constexpr auto kLingerMin = std::chrono::milliseconds(20);
constexpr auto kLingerMax = std::chrono::milliseconds(500);
// Lingering has to be checked by the clock: the loop is not woken when the reader empties the
// slave's queue.
constexpr int kLingerCheckMs = 5;

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A closed descriptor or a failed ioctl counts as 0, so that a wait for an empty queue does not
// hang on it.
int unread_bytes(int fd) {
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}



// The client the terminal's exchanges are captured as; the network servers' clients count from 1.
const server::Client kTerminal{0, "terminal"};

}  // namespace

Simulator::Simulator() : Simulator(Options{}) {}

// The generator's seed is fixed, so the garbage answers of one run come again in the next.
Simulator::Simulator(Options options)
    : commands_(options.extra_rows), record_(options.record), on_command_(std::move(options.on_command)),
      on_received_(std::move(options.on_received)), garbage_random_(0x5eed), capture_(options.capture),
      captured_(capture_ ? std::make_unique<server::CapturedEndpoint>(*this, *capture_) : nullptr) {
    commands_.reset_settings(state_);
}

Simulator::~Simulator() { stop(); }

bool Simulator::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return false;

    PseudoTerminal terminal;
    if (!open_pseudo_terminal(&terminal)) return false;
    master_ = terminal.master;
    slave_ = terminal.slave;
    wake_read_ = terminal.wake_read;
    wake_write_ = terminal.wake_write;
    device_path_ = terminal.device_path;
    // A fresh parser, so that half a command left from an earlier session cannot run into the
    // first one of this session.
    parser_ = Parser();
    // Set here and not by the thread, so that a hang_up right after start finds the line served
    // and waits for it to close.
    serving_ = true;
    thread_ = std::thread(&Simulator::serve, this);
    return true;
}

void Simulator::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            if (socket_server_) socket_server_->stop();  // listened on, never started
            socket_server_.reset();
            return;
        }
        stopping_ = true;
    }
    wake();
    // Joined without the lock, which serve needs in order to see stopping_ and to announce its
    // end.
    thread_.join();
    // Its clients' threads call into the instrument: they end before the lock is taken here.
    if (socket_server_) socket_server_->stop();
    std::lock_guard<std::mutex> lock(mutex_);
    socket_server_.reset();
    close_device_locked();
    close_fd(wake_read_);
    close_fd(wake_write_);
    // Both flags are cleared for a later start: a request the thread no longer got to would
    // otherwise hang up the next session.
    stopping_ = false;
    hang_up_requested_ = false;
}

bool Simulator::listen_tcp(const std::string &address, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_server_) return false;
    server::SocketServer::Options options;
    options.listen_address = address;
    options.port = port;
    auto socket_server = std::make_unique<server::SocketServer>(served_, options);
    if (!socket_server->start()) return false;
    // Kept only once it has started, so listen_tcp can be tried again after a failure, for
    // instance with another port.
    socket_server_ = std::move(socket_server);
    return true;
}

std::uint16_t Simulator::tcp_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return socket_server_ ? socket_server_->port() : 0;
}

void Simulator::hang_up() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // While the serving thread runs, it alone closes the terminal, so the request is handed to
        // it and waited for. The wait also ends when serving stops, in case a stop comes in
        // between.
        if (master_ >= 0 && serving_) {
            hang_up_requested_ = true;
            wake();
            changed_.wait(lock, [this] { return master_ < 0 || !serving_; });
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_server_) socket_server_->drop_clients();
}

std::string Simulator::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> Simulator::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void Simulator::clear_received() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    log_.clear();
}

// Counts from the last clear_received, and only what record_ lets into received_: without
// recording, any count above 0 runs into the timeout.
bool Simulator::wait_for_bytes(std::size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return received_.size() >= count; });
}

// Looks through the whole log, so a command run before the call satisfies it too; clear_received
// first to wait for a new one.
bool Simulator::wait_for_command(const std::string &header_substring, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string &line) {
            return line.find(header_substring) != std::string::npos;
        });
    });
}

bool Simulator::wait_idle(int timeout_ms) {
    // One deadline for three waits in turn: until the network answers are due, until the socket
    // server is idle, until the terminal is drained.
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    // Network clients' answers are due by then, and those of the socket's clients sent.
    if (changed_.wait_until(lock, std::min(end, last_due_), [&] { return Clock::now() >= last_due_; }) == false &&
        Clock::now() < last_due_)
        return false;
    if (socket_server_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        // The socket's clients need the lock in exchange to finish their work, so holding it here
        // would keep them from becoming idle.
        lock.unlock();
        if (!socket_server_->wait_idle(static_cast<int>(std::max<long long>(0, left)))) return false;
        lock.lock();
    }
    return changed_.wait_until(lock, end, [&] {
        // A closed terminal has nothing left to do and counts as idle.
        if (master_ < 0) return true;
        return !reading_ && output_.empty() && unread_bytes(master_) == 0;
    });
}

void Simulator::set_fault(const Fault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

void Simulator::clear_fault() { set_fault(Fault{}); }

// The terminal's view: an answer counts as waiting until its last byte is written, since it stays
// in output_ until then.
std::uint8_t Simulator::status_byte() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.status_byte(!output_.empty());
}

server::Response Simulator::exchange(const server::Client &, std::string_view message, server::Clock::time_point,
                                     const server::MessageSent &) {
    std::lock_guard<std::mutex> lock(mutex_);
    server::Response response;
    // Points at a local, so it is valid only during this call, under the lock. run_locked and
    // queue_output_locked reach the response through it.
    exchange_response_ = &response;
    // Each message gets its own parser, so that an unfinished command cannot join bytes from
    // another client or the terminal.
    Parser parser;
    if (handle_input_locked(Origin::exchange, parser, message))
        run_locked(Origin::exchange, parser.end_input());
    else
        response.status = server::Response::Status::gone;
    exchange_response_ = nullptr;
    changed_.notify_all();
    return response;
}

std::uint8_t Simulator::status_byte(const server::Client &, bool message_available) {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.status_byte(message_available);
}

void Simulator::report(const server::Client &, server::ClientEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (event) {
    case server::ClientEvent::query_interrupted: state_.report(Error::query_interrupted); break;
    case server::ClientEvent::message_too_long: state_.report(Error::command_error); break;
    case server::ClientEvent::query_deadlocked: state_.report(Error::query_deadlocked); break;
    }
}

// Each turn reads the requests and the next due time under the lock, then polls without it. A
// request made in between is not lost: wake leaves a byte in the pipe, which ends the poll at
// once.
void Simulator::serve() {
    enum { kWake, kTerminal, kSlots };
    for (;;) {
        // poll() passes over the slots whose descriptor is -1.
        pollfd fds[kSlots] = {{wake_read_, POLLIN, 0}, {-1, 0, 0}};
        int timeout_ms = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            if (hang_up_requested_) {
                hang_up_requested_ = false;
                close_device_locked();
            }
            if (lingering_since_ && linger_over_locked()) close_device_locked();
            if (master_ >= 0) fds[kTerminal] = {master_, POLLIN, 0};
            // No POLLOUT while lingering: what lies beyond the hang-up point must not be sent.
            if (lingering_since_) {
                timeout_ms = kLingerCheckMs;
            } else if (!output_.empty() && master_ >= 0) {
                const auto wait = output_.front().due - Clock::now();
                if (wait <= Clock::duration::zero()) {
                    fds[kTerminal].events |= POLLOUT;
                } else {
                    // Rounded up: 0.3 ms left would otherwise become 0, and poll would return at
                    // once over and over until the answer is due.
                    timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
                }
            }
        }
        if (::poll(fds, kSlots, timeout_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The pipe is emptied completely, as a byte left in it would end every later poll at once.
        // It is non-blocking, so the last read fails instead of waiting.
        if (fds[kWake].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[kTerminal].revents & POLLIN) {
            read_input();
        } else if (fds[kTerminal].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Not expected while the slave is held open; never spin on it.
            std::lock_guard<std::mutex> lock(mutex_);
            close_device_locked();
        }
        // read_input may have closed the terminal just now; output_ is then empty and write_output
        // sends nothing.
        if (fds[kTerminal].revents & POLLOUT) write_output();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Releases a hang_up that is still waiting, also when the loop ended on a poll error.
    serving_ = false;
    changed_.notify_all();
}

void Simulator::read_input() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = master_;
        // Marks the moment when bytes have left the line but are not yet handled; without it
        // wait_idle could find everything empty and return too early.
        reading_ = true;
    }
    // Only this thread closes the descriptor, so fd stays valid while unlocked.
    read_buffer_.resize(kReadChunk);
    const ssize_t got = ::read(fd, read_buffer_.data(), read_buffer_.size());
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
    if (got > 0) {
        handle_input_locked(Origin::terminal, parser_, std::string_view(read_buffer_.data(), static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_device_locked();
    }
    changed_.notify_all();
}

bool Simulator::handle_input_locked(Origin origin, Parser &parser, std::string_view bytes) {
    bool hang_up = false;
    // The count runs down across calls. With 10 set, a read of 6 bytes leaves 4; a following read
    // of 7 is cut to its first 4, and the hang-up comes after them.
    if (std::optional<std::size_t> &left = fault_.hang_up_after_receiving) {
        hang_up = bytes.size() >= *left;
        if (hang_up) {
            bytes = bytes.substr(0, *left);
            left.reset();
        } else {
            *left -= bytes.size();
        }
    }
    if (record_) received_.append(bytes);
    // Called with mutex_ held, as on_command_ and rewrite_next are, so none of them may call a
    // simulator method that takes the lock.
    if (on_received_) on_received_(bytes);
    if (capture_ && origin == Origin::terminal) capture_->record(kTerminal, platform::TraceDirection::write, bytes);
    run_locked(origin, parser.feed(bytes));
    // The bytes before the cut have been run by now. The terminal closes here; for a network
    // client the false returned makes exchange answer gone.
    if (hang_up && origin == Origin::terminal) close_device_locked();
    return !hang_up;
}

void Simulator::run_locked(Origin origin, const std::vector<Command> &commands) {
    for (const Command &command : commands) {
        std::string line = command.text();
        if (on_command_) on_command_(line);
        // A client's own answers are all it can see waiting; the server has handed out the rest.
        const bool waiting = origin == Origin::exchange ? !exchange_response_->bytes.empty() : !output_.empty();
        // Worked out again before each command, because an answer from an earlier command of the
        // same message, still in response_, already counts as waiting.
        state_.output_pending = waiting || !response_.empty();
        for (Answer &answer : commands_.execute(command, state_)) add_answer_locked(command, std::move(answer));
        if (record_) log_.push_back(std::move(line));
        // Answers gather in response_ over the commands of a message and leave together at its
        // end.
        if (command.ends_message) send_response_locked(origin);
    }
}

void Simulator::add_answer_locked(const Command &command, Answer answer) {
    static const Mnemonic identity_query("*IDN");
    if (fault_.identity && command.query && identity_query.matches(command.header)) answer = {*fault_.identity, false};
    std::vector<int> suffixes;
    if (fault_.next_answer_to && HeaderPattern(*fault_.next_answer_to).match(command.header, &suffixes)) {
        // Marks the whole message: one matching command among several makes their joined response
        // the awaited one.
        response_awaited_ = true;
    }
    // The answers of one message are bounded as those waiting unread are.
    if (response_bytes_ + answer.bytes.size() > kMaxPendingOutput) {
        state_.report(Error::query_deadlocked);
        return;
    }
    response_bytes_ += answer.bytes.size();
    response_.push_back(std::move(answer));
}

void Simulator::send_response_locked(Origin origin) {
    if (response_.empty()) return;
    std::string bytes = response_message(response_);
    response_.clear();
    response_bytes_ = 0;
    const bool awaited = response_awaited_;
    // Cleared before any of the returns below, so that the mark cannot pass to the next message.
    response_awaited_ = false;
    // Returns ahead of the one-time faults, which stay armed for a later response.
    if (fault_.silent) return;
    if (fault_.garbage) bytes = garbage_locked();
    // While a certain command's answer is awaited, other responses pass without using up the
    // one-time faults. Garbage and silence still apply to them.
    if (fault_.next_answer_to && !awaited) {
        queue_output_locked(origin, std::move(bytes), kNoHangUp);
        return;
    }
    if (fault_.rewrite_next) {
        bytes = fault_.rewrite_next(std::move(bytes));
        fault_.rewrite_next = nullptr;
    }
    if (fault_.cut_next_after) {
        bytes.resize(std::min(bytes.size(), *fault_.cut_next_after));
        fault_.cut_next_after.reset();
    }
    // The position counts what rewriting and cutting have left. For a 20-byte answer cut after 12,
    // a hang-up set after 15 comes after byte 12.
    std::size_t hang_up_at = kNoHangUp;
    if (fault_.hang_up_next_after) {
        hang_up_at = std::min(bytes.size(), *fault_.hang_up_next_after);
        fault_.hang_up_next_after.reset();
    }
    // The awaited answer has come; from now on one-time faults take the next response, whatever
    // command it answers.
    fault_.next_answer_to.reset();
    queue_output_locked(origin, std::move(bytes), hang_up_at);
}

void Simulator::queue_output_locked(Origin origin, std::string bytes, std::size_t hang_up_at) {
    if (origin == Origin::exchange) {
        // One message may hold several (a line feed inside a VXI-11 message): they go out in turn.
        server::Response &response = *exchange_response_;
        if (response.bytes.size() + bytes.size() > kMaxPendingOutput) {
            state_.report(Error::query_deadlocked);
            return;
        }
        // The first hang-up in a message wins, moved by what the response already holds: 30 bytes
        // before it and a hang-up after 5 give 35.
        if (hang_up_at != kNoHangUp && response.hang_up_after == server::Response::npos)
            response.hang_up_after = response.bytes.size() + hang_up_at;
        response.bytes += bytes;
        response.due = Clock::now() + std::chrono::milliseconds(fault_.delay_ms);
        // Only ever moves later, so wait_idle waits for the latest of the network answers, not for
        // the last one queued.
        last_due_ = std::max(last_due_, response.due);
        return;
    }
    if (output_bytes_ + bytes.size() > kMaxPendingOutput) {
        state_.report(Error::query_deadlocked);
        return;
    }
    // An answer counts in full until it has been sent completely; write_output takes it off only
    // then.
    output_bytes_ += bytes.size();
    const auto due = Clock::now() + std::chrono::milliseconds(fault_.delay_ms);
    output_.push_back({std::move(bytes), 0, due, hang_up_at});
}

std::string Simulator::garbage_locked() {
    // Letters and signs only: nothing a number scan or an identity check could take.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?@$%&*()<>[]{}/|~^_=";
    std::uniform_int_distribution<std::size_t> length(8, 24);
    // The range includes its upper end, and sizeof counts the closing null, so the last
    // character's index is sizeof minus 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text(length(garbage_random_), ' ');
    for (char &c : text) c = kAlphabet[pick(garbage_random_)];
    return text + '\r';
}

void Simulator::write_output() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    while (!output_.empty() && output_.front().due <= now && master_ >= 0) {
        PendingAnswer &answer = output_.front();
        // With a hang-up after 0 bytes, end is 0: nothing is written and the lingering starts
        // straight away.
        const std::size_t end = std::min(answer.bytes.size(), answer.hang_up_at);
        if (answer.sent < end) {
            const ssize_t written = ::write(master_, answer.bytes.data() + answer.sent, end - answer.sent);
            if (written < 0) {
                if (errno != EAGAIN && errno != EINTR) close_device_locked();
                break;
            }
            // Records just what the line took this time, so an answer written in parts appears as
            // several reads.
            if (capture_)
                capture_->record(kTerminal, platform::TraceDirection::read,
                                 std::string_view(answer.bytes).substr(answer.sent, static_cast<std::size_t>(written)));
            answer.sent += static_cast<std::size_t>(written);
            if (answer.sent < end) break;  // the line is full; poll says when it drains
        }
        if (answer.hang_up_at != kNoHangUp) {
            // The answer stays in output_ while the line lingers, so wait_idle does not report
            // idle before the terminal is closed.
            lingering_since_ = Clock::now();
            break;
        }
        output_bytes_ -= answer.bytes.size();
        output_.pop_front();
    }
    changed_.notify_all();
}

// lingering_since_ must be set. If the slave's queue is empty after 5 ms, the line still stays
// open until 20 ms; if it never empties, it closes at 500.
bool Simulator::linger_over_locked() const {
    const auto lingered = Clock::now() - *lingering_since_;
    return lingered >= kLingerMax || (lingered >= kLingerMin && unread_bytes(slave_) == 0);
}

// Called by the serving thread, or by stop once that thread is joined, because read_input uses the
// descriptor without the lock. The wake pipe stays open, so serve runs on without a terminal until
// stop.
void Simulator::close_device_locked() {
    close_fd(master_);
    close_fd(slave_);
    lingering_since_.reset();
    output_.clear();
    output_bytes_ = 0;
    changed_.notify_all();
}

// The pipe is non-blocking, so a caller that holds mutex_, as hang_up does, cannot get stuck here.
void Simulator::wake() const {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    if (::write(wake_write_, &byte, 1) < 0) {
    }
}

}  // namespace vqd4k18::sim
