// What the VXI-11 client costs over its floor: a 200 KB answer read through the VISA layer over
// VXI-11, against its floor read by plain C calls over a TCP socket: the same bytes in one
// exchange, and the one more small round trip that VXI-11 needs (device_write, then device_read).
// Both servers are this process's, on the loopback address, and send answers built beforehand,
// so that the figures are the clients' and the transport's, not a server's.
#include "platform/visa.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vqd4k18::test;

namespace {

constexpr int kRuns = 100;
constexpr int kRounds = 5;
constexpr std::size_t kBlockSize = 200000;
constexpr char kQuery[] = "TEST:BLOCk?\n";
// The target is 1.3 (1.2 to 1.3 measured on a quiet loopback, up to 1.7 under a load of 30); the
// bound is only there to catch a copy per piece or a call per byte creeping in.
constexpr double kTarget = 1.3;
constexpr double kBound = 2.5;

std::uint32_t word_at(const std::string &bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return ntohl(value);
}

void put_word(std::string &bytes, std::uint32_t value) {
    const std::uint32_t wire = htonl(value);
    bytes.append(reinterpret_cast<const char *>(&wire), 4);
}

bool receive_exactly(int fd, char *into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::recv(fd, into, count, 0);
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool send_all(int fd, const std::string &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Serves one connection at a time on a listener of its own, in a thread of its own.
class OneClientServer {
public:
    explicit OneClientServer(std::function<void(int)> serve)
        : thread_([this, serve] {
              while (!stop_) {
                  const int peer = listener_.accept_peer(std::chrono::milliseconds(100));
                  if (peer >= 0) serve(peer);
              }
          }) {}
    ~OneClientServer() {
        stop_ = true;
        thread_.join();
    }
    unsigned short port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ONC RPC over a stream, as far as these servers need it: each call's record whole, its
// transaction id and procedure, and a reply record with the results given.
bool receive_call(int fd, std::string *call) {
    char mark[4];
    if (!receive_exactly(fd, mark, 4)) return false;
    std::uint32_t length;
    std::memcpy(&length, mark, 4);
    length = ntohl(length) & 0x7FFFFFFFU;
    if (length < 24 || length > (1U << 20)) return false;
    call->resize(length);
    return receive_exactly(fd, call->data(), length);
}

std::string reply_header(std::uint32_t xid, std::size_t results_size) {
    std::string reply;
    put_word(reply, 0x80000000U | static_cast<std::uint32_t>(24 + results_size));
    put_word(reply, xid);
    for (std::uint32_t word : {1U, 0U, 0U, 0U, 0U}) put_word(reply, word);  // accepted, no verifier, success
    return reply;
}

bool send_reply(int fd, std::uint32_t xid, const std::string &results) {
    return send_all(fd, reply_header(xid, results.size()) + results);
}

}  // namespace

TEST(Vxi11Speed, ABlockCostsLittleMoreThanItsFloor) {
    std::string answer = "#6200000";
    for (std::size_t i = 0; i < kBlockSize; ++i) answer += static_cast<char>(i * 13);
    answer += "\r\n";

    // VXI-11: the portmapper's answer, create_link, device_write taking all, device_read giving
    // the answer whole with END; the answer's reply built once.
    std::string read_results;
    for (std::uint32_t word : {0U, 4U, static_cast<std::uint32_t>(answer.size())}) put_word(read_results, word);
    read_results += answer;
    read_results.append((4 - answer.size() % 4) % 4, '\0');
    OneClientServer core([&](int fd) {
        std::string call;
        while (receive_call(fd, &call)) {
            const std::uint32_t xid = word_at(call, 0), procedure = word_at(call, 20);
            std::string results;
            bool sent = true;
            switch (procedure) {
            case 10:  // create_link: link 1, no abort channel, 1 MiB a write
                for (std::uint32_t word : {0U, 1U, 0U, 1U << 20}) put_word(results, word);
                break;
            case 11:  // device_write: every byte taken (the opaque's length is the last word but data)
                put_word(results, 0);
                put_word(results, word_at(call, 40 + 16));
                break;
            case 12:
                sent = send_all(fd, reply_header(xid, read_results.size())) && send_all(fd, read_results);
                continue;
            default: put_word(results, 0);
            }
            if (!sent || !send_reply(fd, xid, results)) return;
        }
    });
    OneClientServer portmapper([&](int fd) {
        std::string call, results;
        put_word(results, core.port());
        while (receive_call(fd, &call))
            if (!send_reply(fd, word_at(call, 0), results)) return;
    });
    // The floor: the same answer to a line over a plain socket, and one small round trip.
    OneClientServer raw([&](int fd) {
        char line[64];
        for (;;) {
            const ssize_t got = ::recv(fd, line, sizeof line, 0);
            if (got <= 0) return;
            if (!send_all(fd, line[0] == 'T' ? answer : std::string("1\n"))) return;
        }
    });

    ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(portmapper.port()).c_str(), 1);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, const_cast<ViRsrc>("TCPIP::127.0.0.1::INSTR"), 0, 2000, &vi), VI_SUCCESS);
    std::vector<unsigned char> buffer(2 * answer.size());
    auto read_over_vxi11 = [&] {
        ViUInt32 sent = 0, got = 0;
        viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(kQuery)), sizeof kQuery - 1, &sent);
        EXPECT_EQ(viRead(vi, buffer.data(), static_cast<ViUInt32>(buffer.size()), &got), VI_SUCCESS);
        EXPECT_EQ(got, answer.size());
    };
    const int fd = connect_loopback(raw.port());
    ASSERT_GE(fd, 0);
    auto read_floor = [&] {
        char ack[2];
        ASSERT_TRUE(send_all(fd, "*OPC?\n") && receive_exactly(fd, ack, 2));
        ASSERT_TRUE(send_all(fd, kQuery));
        ASSERT_TRUE(receive_exactly(fd, reinterpret_cast<char *>(buffer.data()), answer.size()));
    };
    read_over_vxi11();
    ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + answer.size()), answer);

    // The fastest of each, run in turns so that both see the same load of the machine; a busy
    // machine gets a few rounds.
    auto time = [](const std::function<void()> &run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double vxi11 = 1e9, floor = 1e9;
    for (int round = 0; round < kRounds && (round == 0 || vxi11 > kTarget * floor); ++round)
        for (int i = 0; i < kRuns; ++i) {
            vxi11 = std::min(vxi11, time(read_over_vxi11));
            floor = std::min(floor, time(read_floor));
        }
    ::close(fd);
    viClose(rm);
    ::unsetenv("VQD4K18_PORTMAPPER_PORT");
    std::printf("%zu bytes: VXI-11 %.1f us, floor (the bytes and one more round trip over TCP) %.1f us, "
                "ratio %.2f (target %.1f)\n",
                answer.size(), vxi11 * 1e6, floor * 1e6, vxi11 / floor, kTarget);
    if (!VQD4K18_COMPARE_SPEEDS) GTEST_SKIP() << "speeds are compared in the optimised build without sanitizers";
    EXPECT_LE(vxi11, kBound * floor);
}
