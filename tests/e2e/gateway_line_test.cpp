// The gateway's instrument against the simulator's pseudo-terminal, through the real VISA layer:
// answers whole and for their asker only, blocks by their header with the bytes that close them,
// the line lost and found again, users inside the process held off by a network client's lock and
// their exchanges captured for a replay, a VXI-11 write answered before its query and what its
// read then gets.
#include "gateway/shared_instrument.h"
#include "platform/capture_file.h"
#include "server/socket_server.h"
#include "server/vxi11_server.h"
#include "sim/simulator.h"
#include "support/helpers.h"
#include "support/lan_instrument.h"
#include "support/loopback.h"
#include "support/replay_fixture.h"
#include "support/vxi11_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using vqd4k18::gateway::SharedInstrument;
using vqd4k18::server::Client;
using vqd4k18::server::Clock;
using vqd4k18::server::Response;
using vqd4k18::sim::Simulator;
using vqd4k18::test::TemporaryFolder;
using namespace std::chrono_literals;

Simulator::Options quiet_simulator() {
    Simulator::Options options;
    options.record = false;
    return options;
}

// The line is a link that names the simulator's terminal, so that a second simulator can take
// the place of the first on the same resource name.
class GatewayLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        point_line_at(sim);
        SharedInstrument::Options options;
        options.line.resource = "ASRL" + line + "::INSTR";
        options.trace_path = folder.file("trace.log");
        instrument = std::make_unique<SharedInstrument>(options);
    }

    void point_line_at(const Simulator &target) {
        std::filesystem::remove(line);
        std::filesystem::create_symlink(target.device_path(), line);
    }

    Response ask(const std::string &message, std::chrono::milliseconds within = 2000ms) {
        return instrument->exchange(alice, message, Clock::now() + within);
    }

    // The server side in front of the instrument, which keeps the locks, as the program has it.
    vqd4k18::server::ServedInstrument &shared() {
        if (!served) {
            served = std::make_unique<vqd4k18::server::ServedInstrument>(*instrument);
            instrument->attach(*served);
        }
        return *served;
    }

    // A VXI-11 server in front of it, serving until the test ends.
    vqd4k18::server::Vxi11Server &serve_over_vxi11() {
        vxi11 = std::make_unique<vqd4k18::server::Vxi11Server>(shared(), vqd4k18::server::Vxi11Server::Options{});
        EXPECT_TRUE(vxi11->start());
        return *vxi11;
    }

    TemporaryFolder folder;
    std::string line = folder.file("line");
    Simulator sim{quiet_simulator()};
    std::unique_ptr<SharedInstrument> instrument;
    std::unique_ptr<vqd4k18::server::ServedInstrument> served;
    std::unique_ptr<vqd4k18::server::Vxi11Server> vxi11;
    const Client alice{1, "127.0.0.1:40001"};
    const Client bob{2, "127.0.0.1:40002"};
};

TEST_F(GatewayLine, AnswersQueriesAndPassesCommandsWhateverTheClientsTerminator) {
    EXPECT_EQ(ask("*IDN?\n").bytes.find("VQD4k18"), 0u);
    // A message-based client ends by END alone; a socket client by its line feed.
    EXPECT_EQ(ask("*ESE 36").bytes, "");
    EXPECT_EQ(ask("*ESE?").bytes, "36\r");
    EXPECT_EQ(ask("*ESE 4;*ESE?\r\n").bytes, "4\r");
    const std::string trace = vqd4k18::test::read_whole_file(folder.file("trace.log"));
    EXPECT_NE(trace.find("[1 127.0.0.1:40001] write 5 VI_SUCCESS \"*ESE?\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("[1 127.0.0.1:40001] read 3 VI_SUCCESS \"36\\r\""), std::string::npos) << trace;
}

TEST_F(GatewayLine, AnAnswerDroppedByTheClientsNextMessageIsInItsErrorQueueAlone) {
    instrument->report(alice, vqd4k18::server::ClientEvent::query_interrupted);
    instrument->report(alice, vqd4k18::server::ClientEvent::query_interrupted);
    // Another client reads the instrument's own queue; the one owed reads its errors first.
    EXPECT_EQ(instrument->exchange(bob, "SYST:ERR?", Clock::now() + 2s).bytes, "0,\"No error\"\r");
    EXPECT_EQ(ask(":syst:err?\n").bytes, "-410,\"Query INTERRUPTED\"\r");
    EXPECT_EQ(ask("*CLS").bytes, "");
    EXPECT_EQ(ask("SYSTem:ERRor:NEXT?").bytes, "0,\"No error\"\r");
}

// An answer that comes after its client gave up on it is nobody's: the next exchange waits for
// the line to fall quiet as the driver does on its own lines, so it gets its own answer.
TEST_F(GatewayLine, AnAnswerLaterThanItsClientsTimeOutIsNotTheNextOnesAnswer) {
    vqd4k18::sim::Fault late;
    late.delay_ms = 150;
    sim.set_fault(late);
    EXPECT_EQ(ask("*IDN?", 60ms).status, Response::Status::timed_out);
    sim.set_fault({});
    const Response next = instrument->exchange(bob, "*ESE?", Clock::now() + 2s);
    EXPECT_EQ(next.status, Response::Status::ok);
    EXPECT_EQ(next.bytes, "0\r");
}

TEST_F(GatewayLine, ReadsABlockByItsHeaderWithTheBytesThatCloseIt) {
    // The record with its binary header at the start, then with a text header before the block.
    for (const char *format : {"FORM INT;FORM:DINT 1", "FORM INT;FORM:DINT OFF"}) {
        ask(format);
        const Response trace = ask("TRAC? INT1\n", 5000ms);
        ASSERT_EQ(trace.status, Response::Status::ok) << format;
        const std::size_t hash = trace.bytes.find("#6");
        ASSERT_NE(hash, std::string::npos) << format;
        const std::size_t length = std::stoul(trace.bytes.substr(hash + 2, 6));
        // The data (0x0D bytes among them) and the five bytes that close a trace.
        EXPECT_EQ(trace.bytes.size(), hash + 8 + length + 5) << format;
        EXPECT_EQ(trace.bytes.substr(trace.bytes.size() - 5), "\r\n\r\n\r") << format;
        // Nothing of it is left for the next asker.
        EXPECT_EQ(instrument->exchange(bob, "*ESE?", Clock::now() + 2s).bytes, "0\r") << format;
    }
}

TEST_F(GatewayLine, ErrorsWhileTheInstrumentIsGoneAndServesAgainWhenItIsBack) {
    ASSERT_EQ(ask("*IDN?").status, Response::Status::ok);
    sim.stop();
    const Clock::time_point start = Clock::now();
    EXPECT_NE(ask("*IDN?", 500ms).status, Response::Status::ok);
    EXPECT_NE(ask("*IDN?", 500ms).status, Response::Status::ok);
    EXPECT_LT(Clock::now() - start, 1100ms);

    Simulator again{quiet_simulator()};
    ASSERT_TRUE(again.start());
    point_line_at(again);
    const Response back = ask("*IDN?");
    ASSERT_EQ(back.status, Response::Status::ok);
    EXPECT_EQ(back.bytes.find("VQD4k18"), 0u);
}

TEST_F(GatewayLine, UsersInTheProcessWaitForAnotherClientsLock) {
    vqd4k18::server::ServedInstrument &served = shared();
    const Client holder = instrument->new_client("127.0.0.1:40003");
    const Client web = instrument->new_client("web page");
    ASSERT_NE(holder.id, web.id);
    ASSERT_EQ(served.lock(holder.id, Clock::now()), vqd4k18::server::ServedInstrument::Access::granted);
    const auto query_identity = [](ViSession vi) {
        ViUInt32 count = 0;
        unsigned char answer[256];
        ViStatus status = viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>("*IDN?\r")), 6, &count);
        if (status >= VI_SUCCESS) status = viRead(vi, answer, sizeof answer, &count);
        return status;
    };
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(instrument->with_instrument(web, Clock::now() + 100ms, query_identity), SharedInstrument::Hold::locked);
    EXPECT_GE(Clock::now() - start, 90ms);
    ASSERT_TRUE(instrument->lock_holder());
    EXPECT_EQ(instrument->lock_holder()->address, "127.0.0.1:40003");
    // The holder itself runs at once; anyone else once the lock ends, however long it waited.
    ViStatus status = VI_ERROR_IO;
    EXPECT_EQ(instrument->with_instrument(holder, Clock::now() + 1s, query_identity, &status),
              SharedInstrument::Hold::done);
    EXPECT_GE(status, VI_SUCCESS);
    std::thread unlock_later([&] {
        std::this_thread::sleep_for(50ms);
        served.unlock(holder.id);
    });
    status = VI_ERROR_IO;
    EXPECT_EQ(instrument->with_instrument(web, Clock::now() + 2s, query_identity, &status),
              SharedInstrument::Hold::done);
    unlock_later.join();
    EXPECT_GE(status, VI_SUCCESS);
    EXPECT_FALSE(instrument->lock_holder());
    // The session it used reads nothing stale: the next exchange gets its own answer.
    EXPECT_EQ(ask("*ESE?").bytes, "0\r");
}

// What the gateway keeps for a client (its address, the -410 it owes) goes when the client does,
// however it goes: a VXI-11 link destroyed, a VXI-11 connection dropped, a socket client closed.
TEST_F(GatewayLine, ADepartedClientLeavesNothingBehind) {
    serve_over_vxi11();
    vqd4k18::server::SocketServer sockets(shared(), {});
    ASSERT_TRUE(sockets.start());
    const auto forgotten = [&] {
        for (int i = 0; i < 400 && instrument->clients_kept() > 0; ++i) std::this_thread::sleep_for(5ms);
        return instrument->clients_kept() == 0;
    };
    std::string answer;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const bool destroyed : {true, false}) {
            vqd4k18::test::Vxi11Link leaving(vxi11->core_port());
            ASSERT_TRUE(leaving.ok());
            // A second message over an unread answer: the gateway owes this link a -410.
            ASSERT_EQ(leaving.write("*IDN?"), 0);
            ASSERT_EQ(leaving.write("*OPC?"), 0);
            EXPECT_EQ(instrument->clients_kept(), 1u);
            if (destroyed)
                EXPECT_EQ(leaving.destroy(), 0);
            else
                leaving.drop();
            EXPECT_TRUE(forgotten()) << (destroyed ? "destroyed link" : "dropped connection");
        }
        const int socket_client = vqd4k18::test::connect_loopback(sockets.port());
        ASSERT_GE(socket_client, 0);
        ASSERT_EQ(::send(socket_client, "*ESE?\n", 6, 0), 6);
        std::string reply(8, '\0');
        std::size_t got = 0;
        for (ssize_t n = 1; n > 0 && got < 2; got += static_cast<std::size_t>(n))
            n = std::max<ssize_t>(::recv(socket_client, &reply[got], reply.size() - got, 0), 0);
        EXPECT_EQ(reply.substr(0, got), "0\r");
        ::close(socket_client);
        EXPECT_TRUE(forgotten()) << "socket client";
    }
    // A new client reads the instrument's own queue: nothing that was owed to the others.
    vqd4k18::test::Vxi11Link next(vxi11->core_port());
    ASSERT_TRUE(next.ok());
    ASSERT_EQ(next.write("SYST:ERR?"), 0);
    EXPECT_EQ(next.read(&answer), 0);
    EXPECT_EQ(answer, "0,\"No error\"\r");
    sockets.stop();
}

// A write is answered once its query is out; the read that follows keeps its own time-out while
// the instrument is still answering, and the answer waits for the next read.
TEST_F(GatewayLine, AReadAfterAWriteAnsweredEarlyKeepsItsOwnTimeOut) {
    vqd4k18::sim::Fault late;
    late.delay_ms = 600;
    sim.set_fault(late);
    vqd4k18::test::Vxi11Link link(serve_over_vxi11().core_port());
    ASSERT_TRUE(link.ok());
    ASSERT_EQ(link.write("*IDN?"), 0);
    std::string answer;
    EXPECT_EQ(link.read(&answer, 50), 15);  // DEVICE_ERROR_IO_TIMEOUT, long before the answer
    EXPECT_EQ(link.read(&answer, 3000), 0);
    EXPECT_EQ(answer.rfind("VQD4k18", 0), 0u) << answer;
}

// A query failing once its write was answered leaves its error for the read alone: the status
// byte shows no answer waiting, and the next message interrupts nothing (no -410).
TEST_F(GatewayLine, AQueryFailingAfterItsWriteWasAnsweredLeavesItsErrorForTheReadAlone) {
    vqd4k18::sim::Fault unanswered;  // the next *IDN? gets no answer at all
    unanswered.cut_next_after = 0;
    unanswered.next_answer_to = "*IDN";
    vqd4k18::test::Vxi11Link link(serve_over_vxi11().core_port());
    ASSERT_TRUE(link.ok());
    constexpr long kIoTimeout = 15;  // DEVICE_ERROR_IO_TIMEOUT
    std::string answer;
    // Answered at once, then no answer within the write's 100 ms.
    sim.set_fault(unanswered);
    ASSERT_EQ(link.write("*IDN?", vqd4k18::test::Vxi11Link::kEnd, 0, 100), 0);
    std::uint8_t stb = 0xFF;
    ASSERT_EQ(link.read_status_byte(&stb), 0);
    EXPECT_EQ(stb & 0x10, 0) << "MAV with only a failed query's error queued";
    EXPECT_EQ(link.read(&answer, 1000), kIoTimeout);
    // Its error still unread, the next query is no interruption.
    sim.set_fault(unanswered);
    ASSERT_EQ(link.write("*IDN?", vqd4k18::test::Vxi11Link::kEnd, 0, 100), 0);
    ASSERT_EQ(link.write("SYST:ERR?"), 0);
    EXPECT_EQ(link.read(&answer, 2000), 0);
    EXPECT_EQ(answer, "0,\"No error\"\r");
}

// What the page asks through the driver on the gateway's line: the identity and a trace.
struct PageRead {
    ViStatus status = VI_ERROR_IO;
    std::string identity;
    std::vector<ViReal64> volts = std::vector<ViReal64>(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
};

PageRead page_read(SharedInstrument &instrument, const Client &page) {
    PageRead read;
    const auto work = [&read](ViSession vi) {
        ViChar driver[256] = {}, identity[256] = {};
        ViReal64 start = 0, interval = 0;
        ViStatus status = vqd4k18_revisionQuery(vi, driver, identity);
        read.identity = identity;
        if (status >= VI_SUCCESS) status = vqd4k18_readChToArr(vi, 0, read.volts.data(), &read.samples, &start, &interval);
        return status;
    };
    EXPECT_EQ(instrument.with_instrument(page, Clock::now() + 5s, work, &read.status), SharedInstrument::Hold::done);
    return read;
}

TEST_F(GatewayLine, ExchangesOfUsersInTheProcessAreTracedAndCapturedUnderTheirNameAndReplay) {
    shared();
    const std::string capture_path = folder.file("page.cap");
    const std::unique_ptr<vqd4k18::server::ExchangeCapture> capture = vqd4k18::server::ExchangeCapture::open(capture_path);
    ASSERT_TRUE(capture);
    instrument->capture_into(*capture);
    const Client page = instrument->new_client("web page");
    const PageRead live = page_read(*instrument, page);
    ASSERT_GE(live.status, VI_SUCCESS);
    ASSERT_EQ(live.samples, VQD4K18_TRACE_SAMPLES);
    // A network client's exchange after it is not the page's.
    EXPECT_EQ(ask("*ESE?").bytes, "0\r");

    std::vector<vqd4k18::platform::CapturedExchange> exchanges;
    std::string error;
    ASSERT_TRUE(vqd4k18::platform::read_capture_file(capture_path, exchanges, error)) << error;
    std::string written;
    for (const auto &exchange : exchanges) {
        EXPECT_EQ(exchange.session, page.id) << "line " << exchange.line;
        EXPECT_EQ(exchange.resource, "web page") << "line " << exchange.line;
        if (exchange.direction == vqd4k18::platform::TraceDirection::write) written += exchange.bytes;
    }
    EXPECT_NE(written.find("*IDN?"), std::string::npos) << written;
    EXPECT_NE(written.find("TRAC? INT1"), std::string::npos) << written;
    EXPECT_EQ(written.find("*ESE?"), std::string::npos) << written;
    // The trace has them too, the trace's block in one summary.
    const std::string trace = vqd4k18::test::read_whole_file(folder.file("trace.log"));
    const std::string name = "[" + std::to_string(page.id) + " web page] ";
    EXPECT_NE(trace.find(name + "write 11 VI_SUCCESS \"TRAC? INT1\\r\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("<block bytes 0-"), std::string::npos) << trace;

    // Served again, the capture gives the page the same answers, and all of them: over VXI-11,
    // where opening the line sends nothing that the page did not send.
    vqd4k18::test::StartedReplay replay(capture_path);
    vqd4k18::test::LanServer lan(replay.served);
    ASSERT_TRUE(lan.started());
    SharedInstrument::Options options;
    options.line.resource = lan.resource();
    SharedInstrument replayed(options);
    const PageRead again = page_read(replayed, replayed.new_client("web page"));
    EXPECT_GE(again.status, VI_SUCCESS);
    EXPECT_EQ(again.identity, live.identity);
    EXPECT_EQ(again.samples, live.samples);
    EXPECT_EQ(again.volts, live.volts);
    EXPECT_EQ(replay.departure(), "");
    EXPECT_TRUE(replay.service.served_whole()) << replay.service.summary();
}

}  // namespace
