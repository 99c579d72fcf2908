// What VXI-11 costs over the bytes themselves: a 200 KB block that the simulated instrument
// answers, read through the VISA layer over VXI-11 against the same answer of the same
// instrument read by plain C calls over a TCP socket, both served by this process on the
// loopback address; the best of several runs each.
#include "platform/visa.h"
#include "support/lan_instrument.h"
#include "support/loopback.h"
#include "support/sim_test_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr int kRuns = 100;
constexpr std::size_t kBlockSize = 200000;
constexpr char kQuery[] = "TEST:BLOCk?\n";

// The best time of each, run in turns so that both see the same load of the machine.
std::pair<double, double> best_seconds(const std::function<void()> &first, const std::function<void()> &second) {
    auto time = [](const std::function<void()> &run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::pair<double, double> best{1e9, 1e9};
    for (int i = 0; i < kRuns; ++i) {
        best.first = std::min(best.first, time(first));
        best.second = std::min(best.second, time(second));
    }
    return best;
}

// The instrument over a plain TCP socket: each line received is a message, its answer sent back.
class RawServer {
public:
    explicit RawServer(sim::Simulator &instrument) {
        thread_ = std::thread([this, &instrument] {
            const int peer = listener_.accept_peer();
            if (peer < 0) return;
            char line[256];
            while (!stop_) {
                pollfd waiter{peer, POLLIN, 0};
                if (::poll(&waiter, 1, 200) <= 0) continue;
                const ssize_t got = ::recv(peer, line, sizeof line, 0);
                if (got <= 0) return;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                const std::string answer =
                    instrument.exchange({}, std::string_view(line, static_cast<std::size_t>(got)), deadline).bytes;
                if (!answer.empty()) listener_.send(answer);
            }
        });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
    }
    unsigned short port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Vxi11Speed, ABlockCostsLittleMoreThanItsBytesOverTcp) {
    LanInstrument lan({}, with_test_rows());
    ASSERT_TRUE(lan.started());
    std::string data(kBlockSize, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    lan.sim.with_state([&](sim::State &s) { s.settings["TEST:BLOCK"] = data; });

    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, const_cast<ViRsrc>(lan.resource().c_str()), 0, 0, &vi), VI_SUCCESS);
    std::vector<unsigned char> buffer(2 * kBlockSize);
    ViUInt32 got = 0;
    auto read_over_vxi11 = [&] {
        ViUInt32 sent = 0;
        viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(kQuery)), sizeof kQuery - 1, &sent);
        ASSERT_EQ(viRead(vi, buffer.data(), static_cast<ViUInt32>(buffer.size()), &got), VI_SUCCESS);
    };
    read_over_vxi11();
    const std::string answer(buffer.begin(), buffer.begin() + got);
    ASSERT_GT(answer.size(), kBlockSize);

    RawServer raw(lan.sim);
    const int fd = connect_loopback(raw.port());
    ASSERT_GE(fd, 0);
    auto read_over_tcp = [&] {
        ASSERT_EQ(::send(fd, kQuery, sizeof kQuery - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof kQuery - 1));
        std::size_t received = 0;
        while (received < answer.size()) {
            const ssize_t n = ::recv(fd, buffer.data() + received, buffer.size() - received, 0);
            ASSERT_GT(n, 0);
            received += static_cast<std::size_t>(n);
        }
    };
    read_over_tcp();
    ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + answer.size()), answer);

    // Two calls where the stream has one exchange, and the copy that XDR makes on each side
    // (encoding into the record, decoding out of it into the caller's buffer): 1.7 to 2.8 times
    // the stream on this loopback, as the machine's load goes. A benchmark: the ratio is the
    // figure; it fails only far beyond it, where a copy per piece or a call per byte crept in.
    // A machine busy with other work gets up to three rounds.
    constexpr double kBound = 4.0;
    double vxi11 = 0, tcp = 1;
    for (int round = 0; round < 3 && (round == 0 || vxi11 > kBound * tcp); ++round)
        std::tie(vxi11, tcp) = best_seconds(read_over_vxi11, read_over_tcp);
    ::close(fd);
    viClose(rm);
    std::printf("%zu bytes: VXI-11 %.1f us, raw TCP %.1f us, ratio %.2f\n", answer.size(), vxi11 * 1e6, tcp * 1e6,
                vxi11 / tcp);
    if (!VQD4K18_COMPARE_SPEEDS) GTEST_SKIP() << "speeds are compared in the optimised build without sanitizers";
    EXPECT_LE(vxi11, kBound * tcp);
}

}  // namespace
