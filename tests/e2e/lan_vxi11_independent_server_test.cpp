// The VXI-11 client against a server written for the tests from the protocol alone
// (interop/vxi11_test_server.py): every way a server can drip, stall, lie or refuse, as rows of
// what the call returns, how soon, and what the session does next.
#include "platform/lan/tcp_connect.h"
#include "platform/visa.h"
#include "support/cli_runner.h"
#include "support/files_support.h"
#include "support/loopback.h"
#include "support/stalled_resolver.h"
#include "vqd4k18_ext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ViUInt32 kTimeoutMs = 300;
constexpr ViUInt32 kOpenTimeoutMs = 400;
// What a call may take past its time-out: the reply's slack and a loaded machine's delays.
constexpr int kLateMs = 900;
constexpr char kIdentity[] = "PYTEST,VXI11 TEST SERVER,0,1\n";

int elapsed_ms(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The test server in a process of its own, its portmapper the one this process asks. It ends
// when its standard input closes.
class TestServer {
public:
    explicit TestServer(const std::vector<std::string> &options) {
        int to_server[2], from_server[2];
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_server[0], 0);
            ::dup2(from_server[1], 1);
            std::vector<char *> argv{const_cast<char *>(VQD4K18_PYTHON),
                                     const_cast<char *>(VQD4K18_VXI11_TEST_SERVER)};
            for (const std::string &option : options) argv.push_back(const_cast<char *>(option.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(to_server[0]);
        ::close(from_server[1]);
        input_ = to_server[1];
        output_ = from_server[0];
        std::string line;
        char c = 0;
        pollfd waiter{output_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&waiter, 1, 10000) > 0 && ::read(output_, &c, 1) == 1)
            line += c;
        unsigned portmapper = 0, core = 0;
        if (std::sscanf(line.c_str(), "ready %u %u", &portmapper, &core) == 2) {
            portmapper_port_ = static_cast<unsigned short>(portmapper);
            ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(portmapper).c_str(), 1);
        }
    }
    ~TestServer() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ <= 0) return;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool ready() const { return portmapper_port_ != 0; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    unsigned short portmapper_port_ = 0;
};

constexpr char kResource[] = "TCPIP::127.0.0.1::INSTR";

class Vxi11Client : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::string(VQD4K18_PYTHON).size()) GTEST_SKIP() << "no Debian Python for the test server";
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override {
        viClose(rm);
        ::unsetenv("VQD4K18_PORTMAPPER_PORT");
    }

    ViStatus open(ViUInt32 open_timeout = kOpenTimeoutMs, ViUInt32 timeout = kTimeoutMs) {
        vi = VI_NULL;
        const ViStatus status = viOpen(rm, const_cast<ViRsrc>(kResource), 0, open_timeout, &vi);
        if (status >= VI_SUCCESS) viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout);
        return status;
    }
    ViStatus write(const std::string &text) {
        ViUInt32 sent = 0;
        return viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(text.data())), text.size(), &sent);
    }
    ViStatus read(std::string *answer, std::size_t size = 4096) {
        answer->assign(size, '\0');
        ViUInt32 got = 0;
        const ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(answer->data()), size, &got);
        answer->resize(got);
        return status;
    }
    std::string query(const std::string &text) {
        std::string answer;
        EXPECT_EQ(write(text), VI_SUCCESS);
        EXPECT_EQ(read(&answer), VI_SUCCESS);
        return answer;
    }

    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
};

enum class Step { open, write, read, status_byte, clear, close };
enum class Next { answers, connection_lost, ends_in_time };

struct FaultRow {
    const char *name;
    std::vector<std::string> server;
    Step step;
    ViStatus status;
    int within_ms;
    Next next;
};

const FaultRow kFaultRows[] = {
    // Dripped replies: one byte per 100 ms would take seconds for each.
    {"dripped portmapper reply", {"--fault", "getport:trickle:100"}, Step::open, VI_ERROR_RSRC_NFOUND,
     kOpenTimeoutMs + kLateMs, Next::answers},
    {"dripped create_link", {"--fault", "create_link:trickle:100"}, Step::open, VI_ERROR_RSRC_NFOUND,
     kOpenTimeoutMs + kLateMs, Next::answers},
    {"dripped device_clear at open", {"--fault", "device_clear:trickle:100"}, Step::open, VI_ERROR_RSRC_NFOUND,
     kOpenTimeoutMs + kLateMs, Next::answers},
    {"dripped device_write", {"--fault", "device_write:trickle:100"}, Step::write, VI_ERROR_TMO,
     kTimeoutMs + kLateMs, Next::ends_in_time},
    {"dripped device_read", {"--fault", "device_read:trickle:100"}, Step::read, VI_ERROR_TMO, kTimeoutMs + kLateMs,
     Next::ends_in_time},
    {"dripped device_readstb", {"--fault", "device_readstb:trickle:100"}, Step::status_byte, VI_ERROR_TMO,
     kTimeoutMs + kLateMs, Next::ends_in_time},
    {"dripped device_clear", {"--fault", "device_clear>1:trickle:100"}, Step::clear, VI_ERROR_TMO,
     kTimeoutMs + kLateMs, Next::ends_in_time},
    {"dripped destroy_link", {"--fault", "destroy_link:trickle:100"}, Step::close, VI_SUCCESS, 1000 + kLateMs,
     Next::answers},
    // Replies that cannot be matched: passed over, refused, or the end of the connection.
    {"reply with a wrong xid", {"--fault", "device_read:wrong_xid"}, Step::read, VI_ERROR_TMO, kTimeoutMs + kLateMs,
     Next::answers},
    {"garbage after the xid", {"--fault", "device_read:garbage"}, Step::read, VI_ERROR_IO, 200, Next::answers},
    {"a 2 GiB record mark on device_read", {"--fault", "device_read:huge_mark"}, Step::read, VI_ERROR_CONN_LOST, 200,
     Next::connection_lost},
    {"a 2 GiB record mark on device_write", {"--fault", "device_write:huge_mark"}, Step::write, VI_ERROR_CONN_LOST,
     200, Next::connection_lost},
    {"no reply to device_read", {"--fault", "device_read:silent"}, Step::read, VI_ERROR_TMO, kTimeoutMs + kLateMs,
     Next::answers},
};

void PrintTo(const FaultRow &row, std::ostream *out) { *out << row.name; }

class Vxi11FaultRows : public Vxi11Client, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(Vxi11FaultRows, EndInTimeWithTheirStatusAndTheSessionGoesOn) {
    const FaultRow &row = GetParam();
    TestServer server(row.server);
    ASSERT_TRUE(server.ready());
    if (row.step != Step::open) {
        ASSERT_EQ(open(), VI_SUCCESS);
        if (row.step == Step::read) {
            ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
        }
    }
    const auto start = Clock::now();
    ViStatus status = VI_SUCCESS;
    std::string answer;
    ViUInt16 stb = 0;
    switch (row.step) {
    case Step::open: status = open(); break;
    case Step::write: status = write("*IDN?\n"); break;
    case Step::read: status = read(&answer); break;
    case Step::status_byte: status = viReadSTB(vi, &stb); break;
    case Step::clear: status = viClear(vi); break;
    case Step::close: status = viClose(vi); break;
    }
    EXPECT_EQ(status, row.status);
    EXPECT_LT(elapsed_ms(start), row.within_ms);

    const auto next = Clock::now();
    switch (row.next) {
    case Next::answers:
        if (row.step == Step::open || row.step == Step::close) {
            ASSERT_EQ(open(), VI_SUCCESS);
        }
        EXPECT_EQ(query("*IDN?\n"), kIdentity);
        break;
    case Next::connection_lost:
        EXPECT_EQ(write("*IDN?\n"), VI_ERROR_CONN_LOST);
        EXPECT_EQ(read(&answer), VI_ERROR_CONN_LOST);
        EXPECT_LT(elapsed_ms(next), 100);
        break;
    case Next::ends_in_time:
        write("*IDN?\n");
        EXPECT_LT(elapsed_ms(next), 2 * (static_cast<int>(kTimeoutMs) + kLateMs));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Vxi11FaultRows, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Each VXI-11 error on device_read, one call each in turn, and the link serving after all.
TEST_F(Vxi11Client, EveryErrorCodeOfAReadBecomesItsStatus) {
    struct Case {
        int code;
        ViStatus status;
    };
    const Case cases[] = {
        {1, VI_ERROR_IO},        {3, VI_ERROR_IO},          {4, VI_ERROR_CONN_LOST}, {5, VI_ERROR_IO},
        {6, VI_ERROR_IO},        {8, VI_ERROR_NSUP_OPER},   {9, VI_ERROR_IO},        {11, VI_ERROR_RSRC_LOCKED},
        {12, VI_ERROR_IO},       {17, VI_ERROR_IO},         {21, VI_ERROR_IO},       {23, VI_ERROR_ABORT},
        {29, VI_ERROR_IO},
        // An I/O time-out reported early is asked again, and the answer is there by then.
        {15, VI_SUCCESS},
    };
    std::vector<std::string> options;
    for (const Case &c : cases) {
        options.push_back("--fault");
        options.push_back("device_read:error:" + std::to_string(c.code));
    }
    TestServer server(options);
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(open(), VI_SUCCESS);
    for (const Case &c : cases) {
        std::string answer;
        ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
        EXPECT_EQ(read(&answer), c.status) << "error " << c.code;
        // What the failed read left is cleared here, not read away by a device_read of its own.
        ASSERT_EQ(viClear(vi), VI_SUCCESS);
    }
    EXPECT_EQ(query("*IDN?\n"), kIdentity);
}

// A server that answers device_read with error 15 at once is not flooded with calls.
TEST_F(Vxi11Client, AnEarlyTimeOutErrorIsNotABusyLoop) {
    TestServer server({"--fault", "device_read:early_timeout@0"});
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(open(kOpenTimeoutMs, 1000), VI_SUCCESS);
    std::string answer;
    const auto start = Clock::now();
    EXPECT_EQ(read(&answer), VI_ERROR_TMO);
    EXPECT_GE(elapsed_ms(start), 900);
    EXPECT_LT(elapsed_ms(start), 1000 + kLateMs);
    const int calls = std::atoi(query("CALLS? device_read\n").c_str());
    EXPECT_GE(calls, 2);
    EXPECT_LE(calls, 20);
}

// How create_link's refusals and the ways to the server fail reach the caller: the standard
// status, and the cause through the extension.
TEST_F(Vxi11Client, AFailedOpenSaysWhy) {
    struct Case {
        const char *fault;
        ViStatus status;
        ViInt32 cause;
    };
    const Case cases[] = {
        {"create_link:error:9", VI_ERROR_RSRC_BUSY, VQD4K18EXT_OPEN_CAUSE_LINK_REFUSED},
        {"create_link:error:11", VI_ERROR_RSRC_LOCKED, VQD4K18EXT_OPEN_CAUSE_DEVICE_LOCKED},
        {"create_link:error:3", VI_ERROR_RSRC_NFOUND, VQD4K18EXT_OPEN_CAUSE_NO_SUCH_DEVICE},
        {"getport:error:0", VI_ERROR_RSRC_NFOUND, VQD4K18EXT_OPEN_CAUSE_NO_VXI11},
        {"getport:silent", VI_ERROR_RSRC_NFOUND, VQD4K18EXT_OPEN_CAUSE_NO_ANSWER},
        {"create_link:garbage", VI_ERROR_RSRC_NFOUND, VQD4K18EXT_OPEN_CAUSE_CONNECTION_LOST},
    };
    for (const Case &c : cases) {
        TestServer server({"--fault", c.fault});
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(open(), c.status) << c.fault;
        ViInt32 cause = -1;
        EXPECT_EQ(vqd4k18ext_openCause(&cause, VI_NULL, 0), VI_SUCCESS);
        EXPECT_EQ(cause, c.cause) << c.fault;
    }

    // The I/O trace says it too.
    RefusingPort refusing;
    TempFolder folder;
    ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(refusing.port()).c_str(), 1);
    ::setenv("VQD4K18_TRACE", (folder / "io.log").c_str(), 1);
    EXPECT_EQ(open(), VI_ERROR_RSRC_NFOUND);
    ::unsetenv("VQD4K18_TRACE");
    EXPECT_NE(read_bytes(folder / "io.log").find("[- TCPIP0::127.0.0.1::inst0::INSTR] open VI_ERROR_RSRC_NFOUND "
                                                 "\"connection refused\"\n"),
              std::string::npos)
        << read_bytes(folder / "io.log");
    ViInt32 cause = -1;
    char text[64];
    EXPECT_EQ(vqd4k18ext_openCause(&cause, text, sizeof text), VI_SUCCESS);
    EXPECT_EQ(cause, VQD4K18EXT_OPEN_CAUSE_REFUSED);
    EXPECT_STREQ(text, "connection refused");
    EXPECT_EQ(vqd4k18ext_openCause(&cause, text, 5), VI_ERROR_PARAMETER3);

    // A raw socket tells the same.
    const std::string socket = "TCPIP::127.0.0.1::" + std::to_string(refusing.port()) + "::SOCKET";
    EXPECT_EQ(viOpen(rm, const_cast<ViRsrc>(socket.c_str()), 0, kOpenTimeoutMs, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vqd4k18ext_openCause(&cause, VI_NULL, 0), VI_SUCCESS);
    EXPECT_EQ(cause, VQD4K18EXT_OPEN_CAUSE_REFUSED);
}

// The program says which it was, never a serial line's "port in use".
TEST_F(Vxi11Client, TheProgramNamesTheCauseOfAFailedOpen) {
    TestServer busy({"--fault", "create_link:error:9@0"});
    ASSERT_TRUE(busy.ready());
    const CliRun run = run_cli({"--resource", kResource, "idn"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("refused the link (out of resources)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("port in use"), std::string::npos) << run.err;

    RefusingPort refusing;
    ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(refusing.port()).c_str(), 1);
    const CliRun refused = run_cli({"--resource", kResource, "idn"});
    EXPECT_NE(refused.err.find("connection refused"), std::string::npos) << refused.err;
}

// An answer longer than one reply, in pieces ended by the requested count or by the termination
// character: the read assembles the whole message up to END.
TEST_F(Vxi11Client, AnAnswerInManyRepliesIsReadWhole) {
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += static_cast<char>((i * 7 + 1) % 256);
    expected += '\n';
    for (const char *reason : {"REQCNT", "CHR"}) {
        TestServer server({"--fault", std::string("device_read:pieces:7:") + reason + "@0"});
        ASSERT_TRUE(server.ready());
        ASSERT_EQ(open(), VI_SUCCESS);
        ASSERT_EQ(write("BYTES? 100\n"), VI_SUCCESS);
        std::string answer;
        EXPECT_EQ(read(&answer), VI_SUCCESS) << reason;
        EXPECT_EQ(answer, expected) << reason;
        EXPECT_EQ(std::atoi(query("CALLS? device_read\n").c_str()), 15) << reason;
        viClose(vi);
    }
}

// A server that takes 1 KiB per device_write gets a long message in pieces, END on the last.
TEST_F(Vxi11Client, ALongMessageGoesInPiecesTheServerTakes) {
    TestServer server({"--max-recv", "1024"});
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(open(), VI_SUCCESS);
    const std::string message = "LENGTH? " + std::string(5000, 'x') + "\n";
    EXPECT_EQ(query(message), std::to_string(message.size()) + "\n");
    // Five pieces, and the question itself.
    EXPECT_EQ(std::atoi(query("CALLS? device_write\n").c_str()), 5 + 1);
}

// The rest of an answer left unread is read away in a few large calls, not one per 512 bytes.
TEST_F(Vxi11Client, AnUnreadRestGoesInAFewCalls) {
    TestServer server({});
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(open(), VI_SUCCESS);
    ASSERT_EQ(write("BYTES? 200000\n"), VI_SUCCESS);
    std::string start;
    ASSERT_EQ(read(&start, 10), VI_SUCCESS_MAX_CNT);
    const std::string calls = query("CALLS? device_read\n");
    EXPECT_LE(std::atoi(calls.c_str()), 1 + 6) << calls;
}

// What another client asked and never read does not answer this session's first query.
TEST_F(Vxi11Client, AnAnswerLeftByAnotherClientIsClearedAtOpen) {
    TestServer server({});
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(open(), VI_SUCCESS);
    ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    ASSERT_EQ(open(), VI_SUCCESS);
    EXPECT_EQ(query("*OPC?\n"), "1\n");
}

// Another client's short lock is waited for, as long as the call's time-out allows.
TEST_F(Vxi11Client, ACallWaitsForAnotherClientsLock) {
    TestServer server({"--locked-ms", "300"});
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(open(kOpenTimeoutMs, 2000), VI_SUCCESS);
    EXPECT_EQ(query("*IDN?\n"), kIdentity);
}

// A name the resolver does not know, and a resolver that never answers, which holds the opening
// no longer than its time-out.
TEST(NameResolution, IsBoundedByTheOpenTimeOut) {
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    platform::detail::set_resolver([](const char *, const char *, const addrinfo *, addrinfo **) { return EAI_NONAME; });
    EXPECT_EQ(viOpen(rm, const_cast<ViRsrc>("TCPIP::unknown.example::5025::SOCKET"), 0, 300, &vi),
              VI_ERROR_RSRC_NFOUND);
    ViInt32 unknown = -1;
    vqd4k18ext_openCause(&unknown, VI_NULL, 0);
    EXPECT_EQ(unknown, VQD4K18EXT_OPEN_CAUSE_NO_SUCH_HOST);

    static std::atomic<bool> release{false};
    platform::detail::set_resolver([](const char *, const char *, const addrinfo *, addrinfo **) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return EAI_AGAIN;
    });
    for (const char *name : {"TCPIP::stalled.example::5025::SOCKET", "TCPIP::stalled.example::INSTR"}) {
        const auto start = Clock::now();
        EXPECT_EQ(viOpen(rm, const_cast<ViRsrc>(name), 0, 300, &vi), VI_ERROR_RSRC_NFOUND) << name;
        EXPECT_LT(elapsed_ms(start), 300 + kLateMs) << name;
        ViInt32 cause = -1;
        vqd4k18ext_openCause(&cause, VI_NULL, 0);
        EXPECT_EQ(cause, VQD4K18EXT_OPEN_CAUSE_NO_ANSWER) << name;
    }
    release = true;
    platform::detail::set_resolver(nullptr);
    viClose(rm);
}

// The real resolver, stalled: its question to DNS is never answered.
TEST(NameResolution, AStalledResolverHoldsTheOpenOnlyForItsTimeOut) {
    const auto skipped = test::run_with_stalled_resolver([] {
        ViSession rm = VI_NULL, vi = VI_NULL;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        const auto start = Clock::now();
        EXPECT_EQ(viOpen(rm, const_cast<ViRsrc>("TCPIP::stalled.example::5025::SOCKET"), 0, 300, &vi),
                  VI_ERROR_RSRC_NFOUND);
        EXPECT_LT(elapsed_ms(start), 300 + kLateMs);
        ViInt32 cause = -1;
        char description[128] = "";
        vqd4k18ext_openCause(&cause, description, sizeof description);
        // Where host names are not looked up by DNS at all, the name is simply not found.
        if (cause == VQD4K18EXT_OPEN_CAUSE_NO_SUCH_HOST) test::nothing_to_stall();
        EXPECT_EQ(cause, VQD4K18EXT_OPEN_CAUSE_NO_ANSWER);
        EXPECT_NE(std::strstr(description, "resolver"), nullptr) << description;
        viClose(rm);
    });
    if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
