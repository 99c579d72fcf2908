// The server side's raw socket: every client at once, each its own session, and clients that
// idle or never read dropped without holding up another client or the pseudo-terminal.
#include "server/socket_server.h"
#include "server/vxi11_server.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/pty_client.h"
#include "support/vxi11_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18 {
namespace {

using namespace std::chrono_literals;

// Owns its descriptor until destruction, where a negative one is left alone. Keep objects in
// place: a copy would close the same descriptor a second time.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(test::connect_loopback(port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(const std::string &bytes) {
        // MSG_NOSIGNAL turns a write to a connection the server has dropped into a false result
        // instead of a SIGPIPE that would end the test process. A partial send counts as failure
        // too.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Up to a carriage return, or what came within wait.
    std::string answer(std::chrono::milliseconds wait = 2s) {
        std::string got;
        pollfd waiter{fd_, POLLIN, 0};
        char c = 0;
        // One byte per recv, so that what follows the carriage return stays in the socket for the
        // next call. The wait starts anew with each byte: it limits silence, not the whole answer.
        while (::poll(&waiter, 1, static_cast<int>(wait.count())) > 0 && ::recv(fd_, &c, 1, 0) == 1) {
            got += c;
            if (c == '\r') break;
        }
        return got;
    }
    bool closed_within(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        char chunk[65536];
        pollfd waiter{fd_, POLLIN, 0};
        while (std::chrono::steady_clock::now() < end) {
            if (::poll(&waiter, 1, 20) > 0) {
                // Pending bytes are read and thrown away, because the end of the stream shows up
                // only after the data queued before it. An error such as a reset counts as closed
                // too.
                const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
            }
        }
        return false;
    }

private:
    int fd_;
};

class ServerSocket : public ::testing::Test {
protected:
    void start(server::SocketServer::Options options = {}) {
        ASSERT_TRUE(sim.start());
        sockets = std::make_unique<server::SocketServer>(sim.served(), options);
        ASSERT_TRUE(sockets->start());
    }
    std::string identity() {
        // Asked of the simulator directly, past the socket, and stripped of its last byte so that
        // a test can append more, as in identity() + ";1\r".
        std::string text = sim.exchange({}, "*IDN?", server::Clock::now()).bytes;
        text.pop_back();
        return text;
    }

    // Declared before the server so that it is destroyed after it: the server works on what
    // sim.served() gave it.
    sim::Simulator sim;
    std::unique_ptr<server::SocketServer> sockets;
};

TEST_F(ServerSocket, ClientsAtOnceEachWithItsOwnMessages) {
    start();
    Client a(sockets->port()), b(sockets->port());
    test::PtyClient line(sim.device_path());
    // No terminator yet: this message stays open while b and the line are answered, and "*OPC?\r"
    // below completes it into one joined answer.
    ASSERT_TRUE(a.send("*IDN?;"));
    ASSERT_TRUE(b.send("*OPC?\r"));
    EXPECT_EQ(b.answer(), "1\r");
    EXPECT_EQ(line.query("*TST?"), "0\r") << "the line's message is its own";
    ASSERT_TRUE(a.send("*OPC?\r\n*TST?\n"));
    EXPECT_EQ(a.answer(), identity() + ";1\r");
    EXPECT_EQ(a.answer(), "0\r") << "CR LF ends one message, not two";
    EXPECT_EQ(a.answer(100ms), "");
    // A block's carriage returns are data, not the end of its message.
    const std::string data = "a\rb\nc";
    // After #, the 1 says that the length has one digit, and 5 is that length: a, CR, b, LF, c.
    // answer() stops at the first carriage return, inside the returned block, hence "#15a\r".
    ASSERT_TRUE(b.send("MMEM:DATA \"CR.TXT\",#15" + data + "\rMMEM:DATA? \"CR.TXT\"\r"));
    EXPECT_EQ(b.answer(), "#15a\r");
}

TEST_F(ServerSocket, IdleAndNonReadingClientsAreDroppedAndHoldUpNobody) {
    server::SocketServer::Options options;
    options.idle_ms = 400;
    options.send_ms = 300;
    start(options);
    Client idle(sockets->port());
    Client hoarder(sockets->port());
    std::string queries;
    for (int i = 0; i < 100; ++i) queries += "TRAC? INT1\r";
    ASSERT_TRUE(hoarder.send(queries));  // some 20 MB of answers it never reads
    Client reader(sockets->port());
    test::PtyClient line(sim.device_path());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(reader.send("*OPC?\r"));
        EXPECT_EQ(reader.answer(), "1\r");
        EXPECT_EQ(line.query("*OPC?"), "1\r");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "nobody waited for the one that does not read";
    EXPECT_TRUE(hoarder.closed_within(3s));
    EXPECT_TRUE(idle.closed_within(2s));
    Client later(sockets->port());
    ASSERT_TRUE(later.send("*OPC?\r"));
    EXPECT_EQ(later.answer(), "1\r");
}

TEST_F(ServerSocket, AClientWaitsWhileAVxi11LinkHoldsTheLock) {
    start();
    server::Vxi11Server vxi11(sim.served(), {});
    ASSERT_TRUE(vxi11.start());
    test::Vxi11Link holder(vxi11.core_port());
    ASSERT_TRUE(holder.ok());
    ASSERT_EQ(holder.lock(), 0);
    Client waiting(sockets->port());
    ASSERT_TRUE(waiting.send("*OPC?\r"));
    // Silence here means the message is held, not refused: once the lock is released it is
    // answered without being sent again.
    EXPECT_EQ(waiting.answer(200ms), "");
    ASSERT_EQ(holder.unlock(), 0);
    EXPECT_EQ(waiting.answer(), "1\r");
}

}  // namespace
}  // namespace vqd4k18
