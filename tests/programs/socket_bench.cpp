// A 200 KB trace over a raw socket, for timing its clients.
//
// "serve": the simulated instrument on a free loopback port, its trace query answered with a
// record the simulator made once, so that the server adds no time of its own to what a client
// is timed for. Prints the resource name, serves until its standard input closes.
//
// "measure ADDRESS PORT [ROUNDS]": times the trace against such a server through the driver
// (vqd4k18_readChToArr: it asks whether the channel is on, reads the trace, checks the status
// and decodes to volts), and as a minimal C client holding the same conversation byte for byte
// straight on the socket (answers read to their carriage return, the block by the length its
// header gives), once with the driver's decoder after it (the same work, so that the ratio is
// what the VISA layer and the socket transport add) and once without. Prints one JSON object:
// the fastest round of each, in seconds, and the ratios.
#include "sim/simulator.h"
#include "sim/trace.h"
#include "transfer/transfer.h"
#include "vqd4k18.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTrailer = 5;  // the instrument's bytes after a trace block
constexpr int kBatches = 10;  // raw and driver rounds alternate in batches, each taking its share of the noise

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int connect_to(const char *host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, const char *text) {
    const std::size_t size = std::strlen(text);
    return ::send(fd, text, size, 0) == static_cast<ssize_t>(size);
}

// A short answer, up to its carriage return; false on failure.
bool read_line(int fd) {
    char line[64];
    std::size_t have = 0;
    while (have == 0 || line[have - 1] != '\r') {
        const ssize_t got = ::recv(fd, line + have, sizeof line - have, 0);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// A block answer and its trailer, by the length its header gives; its size, 0 on failure.
std::size_t read_block(int fd, std::vector<unsigned char> &buffer) {
    std::size_t have = 0, total = 0;
    while (total == 0 || have < total) {
        const ssize_t got = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (got <= 0) return 0;
        have += static_cast<std::size_t>(got);
        if (total == 0 && have >= 2) {
            const std::size_t digits = static_cast<std::size_t>(buffer[1] - '0');
            if (buffer[0] != '#' || digits < 1 || digits > 9) return 0;
            if (have < 2 + digits) continue;
            total = 2 + digits + std::strtoul(std::string(buffer.begin() + 2, buffer.begin() + 2 + digits).c_str(),
                                              nullptr, 10) + kTrailer;
            if (total > buffer.size()) return 0;
        }
    }
    return total;
}

// The driver's conversation for one trace, held straight on the socket: whether the channel is
// on, the trace, the status. The trace's size, 0 on failure.
std::size_t raw_trace(int fd, std::vector<unsigned char> &buffer) {
    if (!send_text(fd, ":DISP:TRAC:STAT1?\r") || !read_line(fd)) return 0;
    if (!send_text(fd, "TRAC? INT1\r")) return 0;
    const std::size_t size = read_block(fd, buffer);
    if (size == 0 || !send_text(fd, "*ESR?\r") || !read_line(fd)) return 0;
    return size;
}

// The trace of input 1 as the simulator answers it, made at the first query.
void query_ready_trace(vqd4k18::sim::Context &c) {
    static const std::string answer = vqd4k18::sim::acquired(c.state, 1).binary_record() + vqd4k18::sim::kTraceTrailer;
    c.answer_bytes(answer);
}

int serve() {
    vqd4k18::sim::Simulator::Options options;
    options.record = false;
    options.extra_rows = {vqd4k18::sim::query_row("TRACe", query_ready_trace)};
    vqd4k18::sim::Simulator simulator(std::move(options));
    simulator.with_state([](vqd4k18::sim::State &state) { state.settings["FORM:DINT"] = "1"; });
    if (!simulator.listen_tcp("127.0.0.1", 0) || !simulator.start()) {
        std::perror("vqd4k18_socket_bench: serve");
        return 1;
    }
    std::printf("TCPIP::127.0.0.1::%u::SOCKET\n", static_cast<unsigned>(simulator.tcp_port()));
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    simulator.stop();
    return 0;
}

struct Bests {
    double raw = 1e9, decoded = 1e9, driver = 1e9;
};

// Rounds of the raw client on a connection of its own, every other one decoding; false on failure.
bool raw_batch(const char *host, int port, int rounds, std::vector<unsigned char> &buffer,
               std::vector<ViReal64> &volts, std::size_t *bytes, Bests *best) {
    // The server serves one client at a time: each batch has the line to itself.
    const int fd = connect_to(host, port);
    if (fd < 0) {
        std::perror("vqd4k18_socket_bench: connect");
        return false;
    }
    // The record layout the driver asks for at init: the block from the answer's first byte.
    bool ok = send_text(fd, "FORM INT;FORM:DINT 1\r");
    for (int i = 0; ok && i < 2 * rounds; ++i) {
        const bool decode = i % 2 == 1;
        const auto start = Clock::now();
        *bytes = raw_trace(fd, buffer);
        ViInt32 count = 0;
        ViReal64 x_start = 0, x_increment = 0;
        ok = *bytes > 0 && (!decode || vqd4k18_makeDataReadable(buffer.data(), *bytes, volts.data(), &count,
                                                                &x_start, &x_increment) == VI_SUCCESS);
        double &slot = decode ? best->decoded : best->raw;
        slot = std::min(slot, seconds_since(start));
    }
    ::close(fd);
    if (!ok) std::fputs("vqd4k18_socket_bench: the raw read failed\n", stderr);
    return ok;
}

// Rounds of the driver on a session of its own; false on failure.
bool driver_batch(const std::string &resource, int rounds, std::vector<ViReal64> &volts, Bests *best) {
    ViSession vi = VI_NULL;
    ViStatus status = vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi);
    for (int i = 0; i < rounds && status == VI_SUCCESS; ++i) {
        ViInt32 count = 0;
        ViReal64 x_start = 0, x_increment = 0;
        const auto start = Clock::now();
        status = vqd4k18_readChToArr(vi, 0, volts.data(), &count, &x_start, &x_increment);
        best->driver = std::min(best->driver, seconds_since(start));
    }
    if (vi != VI_NULL) vqd4k18_close(vi);
    if (status != VI_SUCCESS)
        std::fprintf(stderr, "vqd4k18_socket_bench: the driver's read failed: 0x%08X\n", static_cast<unsigned>(status));
    return status == VI_SUCCESS;
}

int measure(const char *host, const char *port_text, int rounds) {
    const int port = std::atoi(port_text);
    const std::string resource = std::string("TCPIP::") + host + "::" + port_text + "::SOCKET";
    std::vector<unsigned char> buffer(1 << 20);
    std::vector<ViReal64> driver_volts(VQD4K18_TRACE_SAMPLES), raw_volts(VQD4K18_TRACE_SAMPLES);
    std::size_t bytes = 0;
    // One batch of each first, uncounted: a server answers its first client faster than later ones.
    Bests warm_up, best;
    if (!raw_batch(host, port, rounds, buffer, raw_volts, &bytes, &warm_up) ||
        !driver_batch(resource, rounds, driver_volts, &warm_up))
        return 1;
    // Then in turn, each going first in every other batch.
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ok = (turn == batch % 2) ? raw_batch(host, port, rounds, buffer, raw_volts, &bytes, &best)
                                                : driver_batch(resource, rounds, driver_volts, &best);
            if (!ok) return 1;
        }
    }
    if (driver_volts != raw_volts) {
        std::fputs("vqd4k18_socket_bench: the driver's volts differ from the raw read's\n", stderr);
        return 1;
    }
    std::printf("{\"bytes\": %zu, \"raw_s\": %.6f, \"raw_decoded_s\": %.6f, \"driver_s\": %.6f, "
                "\"ratio\": %.3f, \"ratio_to_bytes_only\": %.3f}\n",
                bytes, best.raw, best.decoded, best.driver, best.driver / best.decoded, best.driver / best.raw);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "measure") == 0)
        return measure(argv[2], argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 10);
    std::fputs("usage: vqd4k18_socket_bench serve\n       vqd4k18_socket_bench measure ADDRESS PORT [ROUNDS]\n",
               stderr);
    return 2;
}
