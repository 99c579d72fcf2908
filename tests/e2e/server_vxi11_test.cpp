// The server side's VXI-11 rules against links made by hand: each link's own answers, device
// clear and -410 per link, the lock rules, and clients that misbehave on purpose.
#include "server/vxi11_server.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/vxi11_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vqd4k18 {
namespace {

using namespace std::chrono_literals;
using test::Vxi11Link;

constexpr long kNone = 0, kLocked = 11, kNoLock = 12, kTimedOut = 15;

class ServerVxi11 : public ::testing::Test {
protected:
    void start(server::Vxi11Server::Options options = {}) {
        server_ = std::make_unique<server::Vxi11Server>(sim.served(), options);
        ASSERT_TRUE(server_->start());
    }
    void SetUp() override { start(); }
    std::uint16_t port() const { return server_->core_port(); }
    std::string identity() { return sim.exchange({}, "*IDN?", server::Clock::now()).bytes; }

    sim::Simulator sim;
    std::unique_ptr<server::Vxi11Server> server_;
};

TEST_F(ServerVxi11, EachLinkReadsItsOwnAnswers) {
    Vxi11Link a(port()), b(port());
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a.write("*IDN?"), kNone);
    ASSERT_EQ(b.write("*OPC?"), kNone);
    std::string answer;
    EXPECT_EQ(b.read(&answer), kNone);
    EXPECT_EQ(answer, "1\r");
    EXPECT_EQ(a.read(&answer), kNone);
    EXPECT_EQ(answer, identity());
    // A message begun by one link is not finished by another's.
    ASSERT_EQ(a.write("*IDN?;", 0), kNone);
    ASSERT_EQ(b.write("*TST?"), kNone);
    EXPECT_EQ(b.read(&answer), kNone);
    EXPECT_EQ(answer, "0\r");
    ASSERT_EQ(a.write("*OPC?"), kNone);
    EXPECT_EQ(a.read(&answer), kNone);
    EXPECT_EQ(answer, identity().substr(0, identity().size() - 1) + ";1\r");
}

TEST_F(ServerVxi11, ANewMessageInterruptsTheUnreadAnswer) {
    Vxi11Link a(port());
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.write("*IDN?"), kNone);
    ASSERT_EQ(a.write("SYST:ERR?"), kNone);
    std::string answer;
    EXPECT_EQ(a.read(&answer), kNone);
    EXPECT_EQ(answer, "-410,\"Query INTERRUPTED\"\r");
    EXPECT_EQ(a.read(&answer, 50), kTimedOut) << "the identity was dropped: " << answer;
}

TEST_F(ServerVxi11, UnreadAnswersAreBoundedAndTheRestRefusedAsDeadlocked) {
    server_->stop();
    server::Vxi11Server::Options options;
    options.max_unread = 1u << 20;  // five traces
    start(options);
    Vxi11Link a(port());
    ASSERT_TRUE(a.ok());
    std::string queries;
    for (int i = 0; i < 8; ++i) queries += "TRAC? INT1\n";
    ASSERT_EQ(a.write(queries), kNone);
    std::string answer, all;
    while (a.read(&answer, 50) == kNone) all += answer;
    const std::string trace = sim.exchange({}, "TRAC? INT1", server::Clock::now()).bytes;
    EXPECT_EQ(all.size(), 5 * trace.size());
    ASSERT_EQ(a.write("SYST:ERR?"), kNone);
    EXPECT_EQ(a.read(&answer), kNone);
    EXPECT_EQ(answer, "-430,\"Query DEADLOCKED\"\r");
}

TEST_F(ServerVxi11, ADeviceClearClearsItsOwnLinkOnly) {
    Vxi11Link a(port()), b(port());
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a.write("*IDN?"), kNone);
    ASSERT_EQ(b.write("*OPC?"), kNone);
    std::uint8_t stb = 0;
    ASSERT_EQ(a.read_status_byte(&stb), kNone);
    EXPECT_EQ(stb & 0x10, 0x10) << "its answer is waiting";
    EXPECT_EQ(a.clear(), kNone);
    ASSERT_EQ(a.read_status_byte(&stb), kNone);
    EXPECT_EQ(stb & 0x10, 0) << "nothing waits for the cleared link";
    std::string answer;
    EXPECT_EQ(a.read(&answer, 50), kTimedOut);
    EXPECT_EQ(b.read(&answer), kNone);
    EXPECT_EQ(answer, "1\r");
}

TEST_F(ServerVxi11, AClientGoneWithAnUnreadAnswerLeavesNothingBehind) {
    {
        Vxi11Link gone(port());
        ASSERT_TRUE(gone.ok());
        ASSERT_EQ(gone.write("*IDN?"), kNone);
        ASSERT_EQ(gone.lock(), kNone);
        gone.drop();
    }
    Vxi11Link next(port());
    ASSERT_TRUE(next.ok());
    // Its answer and its lock went with it, once the server has seen the connection close: until
    // then the lock still holds next's read off (error 11), which is not what this looks at.
    for (int i = 0; i < 100 && server_->links_open() > 1; ++i) std::this_thread::sleep_for(10ms);
    std::string answer;
    EXPECT_EQ(next.read(&answer, 50), kTimedOut) << answer;
    EXPECT_EQ(next.lock(), kNone);
    EXPECT_EQ(server_->links_destroyed(), 0u) << "a dropped link is not counted as destroyed";
}

TEST_F(ServerVxi11, OneExclusiveLockAndTheWaitLockRules) {
    Vxi11Link a(port()), b(port());
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a.lock(), kNone);
    EXPECT_EQ(b.lock(), kLocked) << "one holder at a time";
    EXPECT_EQ(b.unlock(), kNoLock);
    EXPECT_EQ(b.write("*OPC?"), kLocked) << "without the wait-lock flag: at once";
    // With the flag, it waits out its lock_timeout and no longer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.write("*OPC?", Vxi11Link::kEnd | Vxi11Link::kWaitLock, 150), kLocked);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2s);
    // With a longer one, it is answered once the holder unlocks.
    auto waiting = std::async(std::launch::async, [&] {
        return b.write("*OPC?", Vxi11Link::kEnd | Vxi11Link::kWaitLock, 5000);
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    std::string answer;
    ASSERT_EQ(a.write("*IDN?"), kNone) << "the holder goes on";
    EXPECT_EQ(a.read(&answer), kNone);
    ASSERT_EQ(a.unlock(), kNone);
    EXPECT_EQ(waiting.get(), kNone);
    EXPECT_EQ(b.read(&answer), kNone);
    EXPECT_EQ(answer, "1\r");
    // A lock asked for at create_link, and one that ends with destroy_link.
    Vxi11Link c(port(), true, 0);
    ASSERT_TRUE(c.ok());
    Vxi11Link d(port(), true, 0);
    EXPECT_EQ(d.create_error(), kLocked);
    EXPECT_EQ(c.destroy(), kNone);
    EXPECT_EQ(b.lock(), kNone);
}

// Raw bytes on a core channel connection, and what comes back within wait.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : fd_(test::connect_loopback(port)) {}
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(const std::string &bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // True when the server closes the connection within wait.
    bool closed_within(std::chrono::milliseconds wait) {
        pollfd waiter{fd_, POLLIN, 0};
        char byte[4096];
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (::poll(&waiter, 1, 20) > 0 && ::recv(fd_, byte, sizeof byte, 0) <= 0) return true;
        }
        return false;
    }
    std::string receive(std::chrono::milliseconds wait) {
        std::string got;
        pollfd waiter{fd_, POLLIN, 0};
        char chunk[4096];
        while (::poll(&waiter, 1, static_cast<int>(wait.count())) > 0) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A core channel call's header (no credentials) and its arguments, as one record in fragments
// of the sizes given (the rest in the last one).
std::string call_record(std::uint32_t procedure, const std::string &arguments, std::initializer_list<std::size_t> fragments = {}) {
    const std::string call = be32(7) + be32(0) + be32(2) + be32(0x0607AF) + be32(1) + be32(procedure) + be32(0) + be32(0) +
                             be32(0) + be32(0) + arguments;
    std::string record;
    std::size_t at = 0;
    for (std::size_t size : fragments) {
        record += be32(static_cast<std::uint32_t>(size)) + call.substr(at, size);
        at += size;
    }
    return record + be32(0x80000000u | static_cast<std::uint32_t>(call.size() - at)) + call.substr(at);
}

TEST_F(ServerVxi11, HostileCallsGetAnswersOrLoseTheirConnectionAndOthersAreServed) {
    Vxi11Link bystander(port());
    ASSERT_TRUE(bystander.ok());
    const std::string create = be32(0) + be32(0) + be32(0) + be32(5) + std::string("inst0\0\0\0", 8);
    struct Case {
        const char *what;
        std::string bytes;
        bool closes;
    };
    const Case cases[] = {
        // Fragments of odd lengths: every value sits at an odd address of the bytes received.
        {"a call in odd fragments", call_record(10, create, {1, 3, 7}), false},
        // A write announcing 2.5 GB of data in a record of a few bytes: refused, nothing allocated.
        {"an announced opaque", call_record(11, be32(1) + be32(0) + be32(0) + be32(8) + be32(0x9502F900u)), false},
        {"a link name longer than allowed", call_record(10, be32(0) + be32(0) + be32(0) + be32(0x7FFFFFFFu)), false},
        {"a record larger than a link takes", be32(0xFFFFFFFFu), true},
        {"fragments adding up past the limit", be32(60000) + std::string(60000, 'x') + be32(60000), true},
    };
    for (const Case &c : cases) {
        RawConnection raw(port());
        ASSERT_TRUE(raw.send(c.bytes)) << c.what;
        if (c.closes) {
            EXPECT_TRUE(raw.closed_within(2s)) << c.what;
        } else {
            const std::string reply = raw.receive(300ms);
            EXPECT_GE(reply.size(), 28u) << c.what << ": a reply, accepted or garbage_args";
            EXPECT_FALSE(raw.closed_within(50ms)) << c.what;
        }
        ASSERT_EQ(bystander.write("*OPC?"), kNone) << c.what;
        std::string answer;
        EXPECT_EQ(bystander.read(&answer), kNone) << c.what;
    }
}

TEST_F(ServerVxi11, IdleStalledAndSurplusConnectionsAreDropped) {
    server_->stop();
    server::Vxi11Server::Options options;
    options.idle_ms = 300;
    options.stall_ms = 100;
    options.max_connections = 2;
    start(options);
    RawConnection idle(port());
    RawConnection stalled(port());
    ASSERT_TRUE(stalled.send(be32(0x80000010u) + "abc"));
    EXPECT_TRUE(stalled.closed_within(1s));
    RawConnection third(port());
    RawConnection fourth(port());
    EXPECT_TRUE(fourth.closed_within(1s)) << "past the limit of connections";
    EXPECT_TRUE(idle.closed_within(2s));
}

}  // namespace
}  // namespace vqd4k18
