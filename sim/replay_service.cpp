// Serving a capture on a pseudo-terminal and behind the network servers.
#include "sim/replay_service.h"

#include "sim/pseudo_terminal.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vqd4k18::sim {

namespace {

// Plays one walk through a capture to the terminal's client and to network clients. The terminal
// thread reads the line, queues the answers with their due times and writes them when due;
// exchange returns its answers to the network servers in one response. Both go through
// receive_locked under mutex_, so they advance the same replay_ in the order they take the lock.
// The descriptors are used without the lock, so stop joins the thread before it closes them.
constexpr std::uint8_t kMessageAvailable = 0x10;

// The -1 makes a second call harmless: stop may hang up a terminal that the thread has already
// hung up.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// replay_ keeps a reference to script_ and is built from options_, so both must stay declared
// before it in the class.
ReplayService::ReplayService(ReplayScript script, Options options)
    : script_(std::move(script)), options_(std::move(options)), replay_(script_, options_.match) {}

ReplayService::~ReplayService() { stop(); }

Replay::Outcome ReplayService::receive_locked(std::string_view bytes) {
    Replay::Outcome outcome = replay_.receive(bytes);
    if (outcome.mismatch) {
        // Runs with mutex_ held, so the callback must not call summary, departed or served_whole,
        // which take the same lock. The flag is needed because replay_ gives the same mismatch
        // again on every later call.
        if (!departure_said_ && options_.on_departure) options_.on_departure(*outcome.mismatch);
        departure_said_ = true;
    } else if (options_.loop && replay_.finished()) {
        // The restart sets the walk back to step 0, so rounds_ alone remembers that the capture
        // was served whole.
        ++rounds_;
        replay_.restart();
    }
    return outcome;
}

bool ReplayService::start_terminal() {
    if (thread_.joinable()) return false;
    PseudoTerminal terminal;
    if (!open_pseudo_terminal(&terminal)) return false;
    master_ = terminal.master;
    slave_ = terminal.slave;
    device_path_ = terminal.device_path;
    wake_read_ = terminal.wake_read;
    wake_write_ = terminal.wake_write;
    // Started last, because the thread reads the members set above without a lock.
    thread_ = std::thread(&ReplayService::serve_terminal, this);
    return true;
}

void ReplayService::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    const char wake = 0;
    (void)!::write(wake_write_, &wake, 1);
    thread_.join();
    close_fd(wake_read_);
    close_fd(wake_write_);
    hang_up_terminal();
}

void ReplayService::hang_up_terminal() {
    close_fd(master_);
    close_fd(slave_);
}

void ReplayService::serve_terminal() {
    char buffer[4096];
    while (!stopping_ && master_ >= 0) {
        int timeout_ms = -1;
        const Clock::time_point now = Clock::now();
        if (!terminal_output_.empty()) {
            // Rounded up for poll, so that the piece is due when the wait ends: 1.2 ms left
            // becomes 2.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(terminal_output_.front().when - now).count();
            timeout_ms = wait > 0 ? static_cast<int>(wait) : 0;
        }
        // POLLOUT is asked for only when a piece is due; a line with room is writable at once, and
        // poll would return without pause.
        const bool due = !terminal_output_.empty() && terminal_output_.front().when <= now;
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0}, {wake_read_, POLLIN, 0}};
        if (::poll(fds, 2, due ? -1 : timeout_ms) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                Replay::Outcome outcome;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    outcome = receive_locked(std::string_view(buffer, static_cast<std::size_t>(n)));
                }
                if (outcome.mismatch) {
                    hang_up_terminal();  // the client's next read or write fails
                    return;
                }
                // Delays add up from now: pieces with delays of 10 and 5 ms are due after 10 and
                // 15 ms.
                Clock::time_point when = Clock::now();
                for (ReplayPiece &piece : outcome.answers) {
                    when += piece.delay;
                    terminal_output_.push_back(Due{std::move(piece.bytes), when});
                }
            }
        }
        if ((fds[0].revents & POLLOUT) && !terminal_output_.empty()) {
            Due &next = terminal_output_.front();
            const ssize_t n = ::write(master_, next.bytes.data(), next.bytes.size());
            if (n > 0) {
                // After a partial write the rest stays at the front with its old due time, so it
                // goes out before any later piece.
                next.bytes.erase(0, static_cast<std::size_t>(n));
                if (next.bytes.empty()) terminal_output_.pop_front();
            }
        }
    }
}

server::Response ReplayService::exchange(const server::Client &, std::string_view message,
                                         server::Clock::time_point, const server::MessageSent &) {
    server::Response response;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Replay::Outcome outcome = receive_locked(message);
    if (outcome.mismatch) {
        // The replay has ended: as an instrument that went away, the client's connection closes.
        response.status = server::Response::Status::gone;
        return response;
    }
    // A response has one due time, so the delays are summed: pieces with 10 and 5 ms go out
    // together after 15 ms.
    server::Clock::duration wait{};
    for (const ReplayPiece &piece : outcome.answers) {
        response.bytes += piece.bytes;
        wait += piece.delay;
    }
    if (wait.count() > 0) response.due = server::Clock::now() + wait;
    return response;
}

std::uint8_t ReplayService::status_byte(const server::Client &, bool message_available) {
    return message_available ? kMessageAvailable : 0;
}

bool ReplayService::departed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return departure_said_;
}

bool ReplayService::served_whole() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // With loop, one whole round is enough, even when the next one has stopped half-way.
    return !departure_said_ && (replay_.finished() || rounds_ > 0);
}

std::string ReplayService::summary() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The flag is set only along with a mismatch, and receive_locked does not restart after one,
    // so departure() holds a value here.
    if (departure_said_) return *replay_.departure();
    std::string text = "served " + std::to_string(replay_.steps_served()) + " of " +
                       std::to_string(script_.steps.size()) + " commands of " + script_.source;
    if (rounds_ > 0) text += " (" + std::to_string(rounds_) + " times whole before)";
    return text;
}

}  // namespace vqd4k18::sim
