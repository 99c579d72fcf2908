// A pseudo-terminal pair for tests of the serial transport.
#include "support/pty_pair.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace vqd4k18::test {

// Sets up a pseudo-terminal pair and plays the device's end of a serial line. The constructor has
// to grant and unlock the master before the slave can be opened, then switches the slave to raw
// mode. send and receive work on the master, and a session opens the slave by its path. hang_up
// may end the line early; the destructor calls it too.
PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    // ptsname_r writes into the caller's buffer, whereas ptsname returns static storage that
    // another call may overwrite.
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_path_ = name;
    // This descriptor stays open for the object's life. While it is held, a session that closes
    // its own does not leave the slave without an opener, which the master would see as a hang-up.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal slave");
    termios line{};
    ::tcgetattr(slave_, &line);
    ::cfmakeraw(&line);
    ::tcsetattr(slave_, TCSANOW, &line);
}

PtyPair::~PtyPair() {
    hang_up();
    if (slave_ >= 0) ::close(slave_);
}

void PtyPair::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
        // write may take only part of the data; the view shrinks to the rest until it is empty.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string PtyPair::receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::string received;
    // One deadline covers all the reads together, so each poll gets only the time still left.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiter{master_, POLLIN, 0};
        if (::poll(&waiter, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        // Never asking for more than is missing leaves later bytes in the terminal for the next
        // receive. For 5000 bytes, a full first read of 4096 leaves 904 to ask for.
        const std::size_t want = count - received.size() < sizeof chunk ? count - received.size() : sizeof chunk;
        const ssize_t got = ::read(master_, chunk, want);
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

void PtyPair::hang_up() {
    if (master_ >= 0) ::close(master_);
    // The reset makes a second call harmless, as happens when a test hangs up and the destructor
    // follows.
    master_ = -1;
}

}  // namespace vqd4k18::test
