// A raw client on a simulator's pseudo-terminal.
#include "support/pty_client.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vqd4k18::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamping to 0 matters because poll takes a negative time-out as wait forever. With 0 it still
// reports input that is already there.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyClient::PtyClient(const std::string &device_path) {
    // O_NOCTTY keeps the device from becoming the process's controlling terminal. O_NONBLOCK makes
    // a full or empty line return EAGAIN, so that waiting happens in poll, where it has a limit.
    fd_ = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios raw{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &raw) == 0) {
        ::cfmakeraw(&raw);
        // This is the one exit that keeps the descriptor. If opening, reading the settings or
        // applying them fails, control reaches close() and ok() is false.
        if (::tcsetattr(fd_, TCSANOW, &raw) == 0) return;
    }
    close();
}

PtyClient::~PtyClient() { close(); }

void PtyClient::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting fd_ lets the destructor run after an explicit close() without closing a descriptor
    // number twice.
    fd_ = -1;
}

bool PtyClient::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means that the output buffer is full. Each wait for room lasts up to 5 seconds,
        // and a time-out or hang-up falls through to the failure return.
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, 5000) > 0 && !(pfd.revents & (POLLHUP | POLLERR))) continue;
        } else if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
    return true;
}

bool PtyClient::fill(int timeout_ms) {
    if (fd_ < 0 || hung_up_) return false;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Nothing was added, but the line is still good. Returning true sends the callers round their
    // loops, where they compute the remaining time again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // End of file or any other error is final: later calls return false at once, while bytes
    // already in pending_ can still be handed out.
    hung_up_ = true;
    return false;
}

std::string PtyClient::read_answer(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before any waiting, as one read may have brought several answers.
        // From "A\rB\r" this call returns "A\r" and the next one "B\r".
        const std::size_t end = pending_.find('\r');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return answer;
        }
        if (!fill(remaining_ms(deadline))) break;
    }
    std::string partial;
    // Swapping empties pending_ as well, so the next read starts with whatever arrives after this
    // partial answer.
    partial.swap(pending_);
    return partial;
}

std::string PtyClient::read_bytes(std::size_t count, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // fill takes whatever is available and may fetch more than count; the surplus stays in
    // pending_ for the next read.
    while (pending_.size() < count && fill(remaining_ms(deadline))) {
    }
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, bytes.size());
    return bytes;
}

std::string PtyClient::read_for(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The time must be checked apart from fill, because fill(0) still succeeds while input is
    // waiting, and a steady stream would keep the loop going past the deadline.
    while (remaining_ms(deadline) > 0 && fill(remaining_ms(deadline))) {
    }
    std::string bytes;
    bytes.swap(pending_);
    return bytes;
}

std::string PtyClient::query(std::string_view command, int timeout_ms) {
    // Bytes still in pending_ come out ahead of the new answer, so earlier answers must be read
    // before the next query.
    if (!send(std::string(command) + "\r")) return {};
    return read_answer(timeout_ms);
}

}  // namespace vqd4k18::test
