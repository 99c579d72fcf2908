// The simulator's pseudo-terminal and TCP port: their life, sessions that come and go, large
// transfers and the bounds on what it keeps.
#include "support/loopback.h"
#include "support/pty_client.h"
#include "support/sim_test_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::sim {
namespace {

using test::connect_loopback;
using test::PtyClient;

// Runs a simulator and talks to it as a client would, over a loopback TCP connection or its
// pseudo-terminal, and checks what comes back and what its state holds. The simulator serves while
// the test goes on, so the tests use its wait calls, or a query's answer, to know that earlier
// bytes were handled before they look at state or close a line. A client connects only after
// start, and the device path is taken from the running simulator. CPU time is the user and system
// time of the whole process, which includes the serving side.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string block_data(std::size_t size) {
    std::string data(size, '\0');
    // As 7 is odd, each run of 256 bytes holds every byte value once, carriage returns included. i
    // / 256 shifts each run by one (byte 0 is 0, byte 256 is 1), so a lost or repeated run shows
    // up.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return data;
}

bool send_all(int fd, const std::string &bytes) {
    // A partial send counts as failure. MSG_NOSIGNAL turns a closed connection into an error
    // return, where SIGPIPE would end the test program.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the simulator sends until it closes the connection or has sent count bytes.
std::string receive(int fd, std::size_t count) {
    std::string got;
    char chunk[65536];
    pollfd waiter{fd, POLLIN, 0};
    // The 3000 ms apply to each wait, not to the whole read. The result can be longer than count,
    // since a chunk is taken as it comes.
    while (got.size() < count && ::poll(&waiter, 1, 3000) > 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(SimTransport, ServesTcpClientsOneAfterTheOtherWithTheSameInstrument) {
    Simulator sim;
    EXPECT_FALSE(sim.listen_tcp("localhost", 0)) << "a numeric address only";
    // Port 0 lets the system pick a free port, so the real number has to be asked for afterwards.
    ASSERT_TRUE(sim.listen_tcp("127.0.0.1", 0));
    EXPECT_FALSE(sim.listen_tcp("127.0.0.1", 0)) << "one listener";
    const std::uint16_t port = sim.tcp_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(sim.start());

    // A half-sent command of the first client is not the start of the second's.
    const int first = connect_loopback(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(send_all(first, "*RST\r:DISP:TRAC:STAT1 0\r*ID"));
    // Waits until the setting has run before the connection is closed; the second client relies on
    // it.
    ASSERT_TRUE(sim.wait_for_command("DISP:TRAC:STAT1", 3000));
    ::close(first);
    const int second = connect_loopback(port);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(send_all(second, "N?\r:DISP:TRAC:STAT1?\r"));
    // Had "*ID" been kept, "N?" would complete *IDN? and its answer would come first.
    EXPECT_EQ(receive(second, 2), "0\r") << "the first client's setting, and nothing for its unfinished query";

    // Over TCP a hang-up part-way sends the bytes before it, then ends the connection.
    Fault cut;
    cut.hang_up_next_after = 4;
    sim.set_fault(cut);
    ASSERT_TRUE(send_all(second, "*IDN?\r"));
    // Asking for far more than the four expected bytes lets the read run on to the end of the
    // connection, so bytes sent past the cut would show.
    EXPECT_EQ(receive(second, 1000), "VQD4");
    ::close(second);

    // The pseudo-terminal reaches the same instrument meanwhile.
    PtyClient pty(sim.device_path());
    EXPECT_EQ(pty.query(":DISP:TRAC:STAT1?"), "0\r");

    sim.stop();
    EXPECT_EQ(connect_loopback(port), -1) << "the listener closes with the simulator";
}

TEST(SimTransport, StartsOnAPseudoTerminalAndCanStartAgainAfterStopping) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    EXPECT_EQ(sim.device_path().rfind("/dev/pts/", 0), 0u) << sim.device_path();
    EXPECT_FALSE(sim.start());
    sim.stop();
    // Stopping twice must do no harm and must not prevent the next start.
    sim.stop();

    ASSERT_TRUE(sim.start());
    PtyClient client(sim.device_path());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.query("*TST?"), "0\r");
}

TEST(SimTransport, ServesSessionAfterSessionWithoutSpinningBetweenThem) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    for (int session = 0; session < 3; ++session) {
        PtyClient client(sim.device_path());
        ASSERT_TRUE(client.ok()) << session;
        EXPECT_EQ(client.query("*TST?"), "0\r") << session;
    }
    // No driver holds the line now; a serving thread that spun would burn this time.
    const double before = cpu_seconds();
    // Nothing sends this command, so the call is an idle stretch of 100 ms. A thread that spun
    // through it would use close to 0.1 s of CPU, well above the 0.03 s allowed.
    EXPECT_FALSE(sim.wait_for_command("never sent", 100));
    EXPECT_LT(cpu_seconds() - before, 0.03);

    PtyClient client(sim.device_path());
    EXPECT_EQ(client.query("*TST?"), "0\r");
}

TEST(SimTransport, MovesLargeBlocksBothWaysAndKeepsReadingWhileAnswering) {
    Simulator sim(test::with_test_rows());
    ASSERT_TRUE(sim.start());
    PtyClient client(sim.device_path());
    ASSERT_TRUE(client.ok());

    const std::string data = block_data(300000);
    ASSERT_TRUE(client.send("TEST:BLOC \"BIG.TRC\",#6300000" + data + "\r"));
    // The answer proves that the block before it was read to its end, so the state can be compared
    // next.
    ASSERT_EQ(client.query("*OPC?", 5000), "1\r");
    EXPECT_EQ(sim.with_state([](State &s) { return s.settings.at("TEST:BLOCK"); }), data);

    // The answer is far larger than the terminal holds; commands sent meanwhile still run.
    ASSERT_TRUE(client.send("TEST:BLOC?\rFORM:DINT 1\r"));
    EXPECT_TRUE(sim.wait_for_command("FORM:DINT 1", 2000));
    // "#6300000" is 8 bytes, followed by the data and 5 bytes of trailer. Nothing is read before
    // the FORM:DINT command has run, so the answer was still waiting at that point.
    EXPECT_EQ(client.read_bytes(8 + data.size() + 5, 5000), "#6300000" + data + test::kBlockTrailer);
    EXPECT_EQ(client.read_for(30), "");
}

TEST(SimTransport, DropsAnswersNobodyReadsBeyondItsBound) {
    Simulator sim(test::with_test_rows());
    ASSERT_TRUE(sim.start());
    PtyClient client(sim.device_path());
    ASSERT_TRUE(client.ok());
    const std::string data = block_data(1000000);
    ASSERT_TRUE(client.send("TEST:BLOC \"A\",#71000000" + data + "\r"));
    std::string queries;
    // Twenty answers of a million data bytes each are asked for and none is read, about 20 MB in
    // all.
    for (int i = 0; i < 20; ++i) queries += "TEST:BLOC?\r";
    ASSERT_TRUE(client.send(queries));
    ASSERT_TRUE(sim.wait_for_bytes(data.size() + 22 + queries.size(), 5000));
    const auto errors = sim.with_state([](State &s) { return s.errors; });
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().code, -430);
}

TEST(SimTransport, WaitsEndAtTheirTimeOutWhenNothingComes) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    EXPECT_FALSE(sim.wait_for_bytes(1, 20));
    EXPECT_FALSE(sim.wait_for_command("*IDN", 20));
    // With no client and no command the simulator already counts as idle, so this wait succeeds
    // where the two above time out.
    EXPECT_TRUE(sim.wait_idle(20));
}

}  // namespace
}  // namespace vqd4k18::sim
