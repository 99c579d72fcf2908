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

constexpr std::size_t kReadChunk = 1 << 16;
// Answers nobody reads pile up to this much; beyond it they are dropped as a deadlock.
constexpr std::size_t kMaxPendingOutput = 16u << 20;
constexpr std::size_t kNoHangUp = static_cast<std::size_t>(-1);
// A hang-up throws away what the slave side has not read yet. Before hanging up part-way
// through an answer the line stays open until the reader has taken the bytes sent (and at least
// kLingerMin, for bytes still on their way into the slave's queue), or kLingerMax at most.
constexpr auto kLingerMin = std::chrono::milliseconds(20);
constexpr auto kLingerMax = std::chrono::milliseconds(500);
constexpr int kLingerCheckMs = 5;
constexpr int kListenBacklog = 8;  // clients waiting for the one served to leave

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int unread_bytes(int fd) {
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

// A listening socket on a numeric address, or -1; *bound_port receives the port it has.
int listening_socket(const std::string &address, std::uint16_t port, std::uint16_t *bound_port) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        size = sizeof *in4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        size = sizeof *in6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // A simulator started again at once takes its port back from connections still closing.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 || ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    *bound_port = ntohs(storage.ss_family == AF_INET ? in4->sin_port : in6->sin6_port);
    return fd;
}

}  // namespace

Simulator::Simulator() : Simulator(Options{}) {}

Simulator::Simulator(Options options)
    : commands_(options.extra_rows), record_(options.record), on_command_(std::move(options.on_command)),
      on_received_(std::move(options.on_received)), garbage_random_(0x5eed) {
    commands_.reset_settings(state_);
}

Simulator::~Simulator() { stop(); }

bool Simulator::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return false;

    PseudoTerminal terminal;
    int pipe_fds[2];
    if (!open_pseudo_terminal(&terminal)) return false;
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(terminal.master);
        ::close(terminal.slave);
        return false;
    }
    master_ = terminal.master;
    slave_ = terminal.slave;
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    device_path_ = terminal.device_path;
    parser_ = Parser();
    serving_ = true;
    thread_ = std::thread(&Simulator::serve, this);
    return true;
}

void Simulator::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            close_fd(listener_);  // listened on, never started
            tcp_port_ = 0;
            return;
        }
        stopping_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    close_device_locked();
    close_connection_locked();
    close_fd(listener_);
    tcp_port_ = 0;
    close_fd(wake_read_);
    close_fd(wake_write_);
    stopping_ = false;
    hang_up_requested_ = false;
}

bool Simulator::listen_tcp(const std::string &address, std::uint16_t port) {
    std::uint16_t bound = 0;
    const int fd = listening_socket(address, port, &bound);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ >= 0) {
        ::close(fd);
        return false;
    }
    listener_ = fd;
    tcp_port_ = bound;
    if (wake_write_ >= 0) wake();
    return true;
}

std::uint16_t Simulator::tcp_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tcp_port_;
}

void Simulator::hang_up() {
    std::unique_lock<std::mutex> lock(mutex_);
    if ((master_ < 0 && connection_ < 0) || !serving_) return;
    hang_up_requested_ = true;
    wake();
    changed_.wait(lock, [this] { return (master_ < 0 && connection_ < 0) || !serving_; });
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

bool Simulator::wait_for_bytes(std::size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return received_.size() >= count; });
}

bool Simulator::wait_for_command(const std::string &header_substring, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string &line) {
            return line.find(header_substring) != std::string::npos;
        });
    });
}

bool Simulator::wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        // Served by messages: idle once every answer queued can be taken.
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (output_.empty() || output_.back().due <= Clock::now()) return true;
            if (Clock::now() >= end) return false;
            changed_.wait_until(lock, std::min(end, output_.back().due));
        }
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        if (master_ < 0 && connection_ < 0) return true;
        return !reading_ && output_.empty() && unread_bytes(master_) == 0 && unread_bytes(connection_) == 0;
    });
}

void Simulator::set_fault(const Fault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

void Simulator::clear_fault() { set_fault(Fault{}); }

bool Simulator::receive_message(std::string_view bytes, bool end) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool stays = handle_input_locked(Origin::message, parser_, bytes);
    if (stays && end) run_locked(Origin::message, parser_.end_input());
    changed_.notify_all();
    return stays;
}

Simulator::Take Simulator::take_answer(std::size_t max, std::optional<char> term_char, Clock::time_point deadline,
                                       AnswerPart *out) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t aborts = aborts_;
    for (;;) {
        if (aborts_ != aborts) return Take::aborted;
        const auto now = Clock::now();
        auto wake_at = deadline;
        // Answers to the line or a connection go out there first.
        if (!output_.empty() && output_.front().origin == Origin::message) {
            PendingAnswer &answer = output_.front();
            if (answer.due <= now) {
                const std::size_t size = answer.bytes.size();
                const std::size_t stop = std::min(size, answer.hang_up_at);
                std::size_t count = std::min(max, stop - answer.sent);
                if (term_char) {
                    const std::size_t found = answer.bytes.find(*term_char, answer.sent);
                    if (found != std::string::npos && found < answer.sent + count) count = found + 1 - answer.sent;
                }
                // A whole answer taken at once moves out: a trace is not copied again.
                if (answer.sent == 0 && count == size)
                    out->bytes = std::move(answer.bytes);
                else
                    out->bytes.assign(answer.bytes, answer.sent, count);
                answer.sent += count;
                out->hang_up = answer.hang_up_at != kNoHangUp && answer.sent == stop;
                out->end = !out->hang_up && answer.sent == size;
                if (out->end || out->hang_up) {
                    output_bytes_ -= size;
                    output_.pop_front();
                }
                changed_.notify_all();
                return Take::bytes;
            }
            wake_at = std::min(wake_at, answer.due);
        }
        if (now >= deadline) return Take::timed_out;
        changed_.wait_until(lock, wake_at);
    }
}

void Simulator::abort_takes() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++aborts_;
    changed_.notify_all();
}

void Simulator::clear_device() {
    std::lock_guard<std::mutex> lock(mutex_);
    parser_ = Parser();
    output_.clear();
    output_bytes_ = 0;
    ++aborts_;
    changed_.notify_all();
}

std::uint8_t Simulator::status_byte() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.status_byte(!output_.empty());
}

server::Response Simulator::exchange(const server::Client &, std::string_view message, server::Clock::time_point) {
    std::lock_guard<std::mutex> lock(mutex_);
    server::Response response;
    exchange_response_ = &response;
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
    }
}

void Simulator::serve() {
    enum { kWake, kTerminal, kListener, kConnection, kSlots };
    for (;;) {
        // poll() passes over the slots whose descriptor is -1.
        pollfd fds[kSlots] = {{wake_read_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
        int timeout_ms = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            if (hang_up_requested_) {
                hang_up_requested_ = false;
                close_device_locked();
                close_connection_locked();
            }
            if (lingering_since_ && linger_over_locked()) close_locked(output_.front().origin);
            if (master_ >= 0) fds[kTerminal] = {master_, POLLIN, 0};
            if (listener_ >= 0 && connection_ < 0) fds[kListener] = {listener_, POLLIN, 0};
            if (connection_ >= 0) fds[kConnection] = {connection_, POLLIN, 0};
            // A message's answer waits for take_answer, not for this thread.
            if (lingering_since_) {
                timeout_ms = kLingerCheckMs;
            } else if (!output_.empty() && fd_of_locked(output_.front().origin) >= 0) {
                const auto wait = output_.front().due - Clock::now();
                if (wait <= Clock::duration::zero()) {
                    fds[output_.front().origin == Origin::terminal ? kTerminal : kConnection].events |= POLLOUT;
                } else {
                    timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
                }
            }
        }
        if (::poll(fds, kSlots, timeout_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[kWake].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[kTerminal].revents & POLLIN) {
            read_input(Origin::terminal);
        } else if (fds[kTerminal].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Not expected while the slave is held open; never spin on it.
            std::lock_guard<std::mutex> lock(mutex_);
            close_device_locked();
        }
        // A closed peer reads as end of file, which closes the connection.
        if (fds[kConnection].revents & (POLLIN | POLLHUP | POLLERR)) read_input(Origin::connection);
        if (fds[kListener].revents & POLLIN) accept_connection();
        if ((fds[kTerminal].revents | fds[kConnection].revents) & POLLOUT) write_output();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    serving_ = false;
    changed_.notify_all();
}

int Simulator::fd_of_locked(Origin origin) const {
    switch (origin) {
    case Origin::terminal: return master_;
    case Origin::connection: return connection_;
    case Origin::message:
    case Origin::exchange: break;
    }
    return -1;
}

void Simulator::read_input(Origin origin) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = fd_of_locked(origin);
        reading_ = true;
    }
    // Only this thread closes the descriptors, so fd stays valid while unlocked.
    read_buffer_.resize(kReadChunk);
    const ssize_t got = ::read(fd, read_buffer_.data(), read_buffer_.size());
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
    if (got > 0) {
        handle_input_locked(origin, parser_, std::string_view(read_buffer_.data(), static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_locked(origin);
    }
    changed_.notify_all();
}

void Simulator::accept_connection() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    // Each answer leaves as soon as it is written, as a serial line would send it.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = fd;
    changed_.notify_all();
}

bool Simulator::handle_input_locked(Origin origin, Parser &parser, std::string_view bytes) {
    bool hang_up = false;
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
    if (on_received_) on_received_(bytes);
    run_locked(origin, parser.feed(bytes));
    if (hang_up) close_locked(origin);
    return !hang_up;
}

void Simulator::run_locked(Origin origin, const std::vector<Command> &commands) {
    for (const Command &command : commands) {
        std::string line = command.text();
        if (on_command_) on_command_(line);
        // A client's own answers are all it can see waiting; the server has handed out the rest.
        const bool waiting = origin == Origin::exchange ? !exchange_response_->bytes.empty() : !output_.empty();
        state_.output_pending = waiting || !response_.empty();
        for (Answer &answer : commands_.execute(command, state_)) add_answer_locked(command, std::move(answer));
        if (record_) log_.push_back(std::move(line));
        if (command.ends_message) send_response_locked(origin);
    }
}

void Simulator::add_answer_locked(const Command &command, Answer answer) {
    static const Mnemonic identity_query("*IDN");
    if (fault_.identity && command.query && identity_query.matches(command.header)) answer = {*fault_.identity, false};
    std::vector<int> suffixes;
    if (fault_.next_answer_to && HeaderPattern(*fault_.next_answer_to).match(command.header, &suffixes)) {
        response_awaited_ = true;
    }
    response_.push_back(std::move(answer));
}

void Simulator::send_response_locked(Origin origin) {
    if (response_.empty()) return;
    std::string bytes = response_message(response_);
    response_.clear();
    const bool awaited = response_awaited_;
    response_awaited_ = false;
    if (fault_.silent) return;
    if (fault_.garbage) bytes = garbage_locked();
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
    std::size_t hang_up_at = kNoHangUp;
    if (fault_.hang_up_next_after) {
        hang_up_at = std::min(bytes.size(), *fault_.hang_up_next_after);
        fault_.hang_up_next_after.reset();
    }
    fault_.next_answer_to.reset();
    queue_output_locked(origin, std::move(bytes), hang_up_at);
}

void Simulator::queue_output_locked(Origin origin, std::string bytes, std::size_t hang_up_at) {
    if (origin == Origin::exchange) {
        // One message may hold several (a line feed inside a VXI-11 message): they go out in turn.
        server::Response &response = *exchange_response_;
        if (hang_up_at != kNoHangUp && response.hang_up_after == server::Response::npos)
            response.hang_up_after = response.bytes.size() + hang_up_at;
        response.bytes += bytes;
        response.due = Clock::now() + std::chrono::milliseconds(fault_.delay_ms);
        return;
    }
    if (output_bytes_ + bytes.size() > kMaxPendingOutput) {
        state_.report(Error::query_deadlocked);
        return;
    }
    output_bytes_ += bytes.size();
    const auto due = Clock::now() + std::chrono::milliseconds(fault_.delay_ms);
    output_.push_back({std::move(bytes), 0, due, hang_up_at, origin});
}

std::string Simulator::garbage_locked() {
    // Letters and signs only: nothing a number scan or an identity check could take.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?@$%&*()<>[]{}/|~^_=";
    std::uniform_int_distribution<std::size_t> length(8, 24);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text(length(garbage_random_), ' ');
    for (char &c : text) c = kAlphabet[pick(garbage_random_)];
    return text + '\r';
}

void Simulator::write_output() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    while (!output_.empty() && output_.front().due <= now) {
        PendingAnswer &answer = output_.front();
        const int fd = fd_of_locked(answer.origin);
        if (fd < 0) break;  // a message's answer, for take_answer
        const std::size_t end = std::min(answer.bytes.size(), answer.hang_up_at);
        if (answer.sent < end) {
            const char *from = answer.bytes.data() + answer.sent;
            const ssize_t written = answer.origin == Origin::connection
                                        ? ::send(fd, from, end - answer.sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                                        : ::write(fd, from, end - answer.sent);
            if (written < 0) {
                if (errno != EAGAIN && errno != EINTR) close_locked(answer.origin);
                break;
            }
            answer.sent += static_cast<std::size_t>(written);
            if (answer.sent < end) break;  // the stream is full; poll says when it drains
        }
        if (answer.hang_up_at != kNoHangUp) {
            // A connection ends after the bytes sent; the descriptor stays until the peer has them.
            if (answer.origin == Origin::connection) ::shutdown(fd, SHUT_WR);
            lingering_since_ = Clock::now();
            break;
        }
        output_bytes_ -= answer.bytes.size();
        output_.pop_front();
    }
    changed_.notify_all();
}

bool Simulator::linger_over_locked() const {
    const auto lingered = Clock::now() - *lingering_since_;
    if (lingered >= kLingerMax) return true;
    // A connection lingers until its peer closes (read as end of file) or kLingerMax.
    if (output_.front().origin == Origin::connection) return false;
    return lingered >= kLingerMin && unread_bytes(slave_) == 0;
}

void Simulator::close_device_locked() {
    close_fd(master_);
    close_fd(slave_);
    drop_answers_locked(Origin::terminal);
}

void Simulator::close_connection_locked() {
    close_fd(connection_);
    drop_answers_locked(Origin::connection);
    // The next client starts with a message of its own, not with what this one left unfinished.
    parser_ = Parser();
    response_.clear();
}

void Simulator::close_locked(Origin origin) {
    switch (origin) {
    case Origin::terminal: close_device_locked(); break;
    case Origin::connection: close_connection_locked(); break;
    case Origin::message:  // a message has no line to close: its caller reports the hang-up
    case Origin::exchange: break;
    }
}

void Simulator::drop_answers_locked(Origin origin) {
    if (lingering_since_ && !output_.empty() && output_.front().origin == origin) lingering_since_.reset();
    for (auto it = output_.begin(); it != output_.end();) {
        if (it->origin == origin) {
            output_bytes_ -= it->bytes.size();
            it = output_.erase(it);
        } else {
            ++it;
        }
    }
    changed_.notify_all();
}

void Simulator::wake() const {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    if (::write(wake_write_, &byte, 1) < 0) {
    }
}

}  // namespace vqd4k18::sim
