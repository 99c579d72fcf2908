// The driver over a raw TCP socket to the simulator on loopback: the same bytes and results as
// over the serial line to the same instrument, the session set up and put back as a serial
// line's is, and the faults only a network has.
#include "support/files_support.h"
#include "support/loopback.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kSerialPort = 7;

template <typename T>
T attribute(ViSession vi, ViAttr attr) {
    T value{};
    viGetAttribute(vi, attr, &value);
    return value;
}

// One simulated instrument served on its pseudo-terminal (as serial port 7) and on a loopback
// TCP port at once.
class SocketSession : public ::testing::Test {
protected:
    void SetUp() override {
        sim = start_simulator();
        ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
        ports.assign(kSerialPort, sim->device_path());
        socket_name = "TCPIP::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET";
    }
    void TearDown() override {
        for (ViSession vi : {serial, socket})
            if (vi != VI_NULL) vqd4k18_close(vi);
        sim->stop();
    }

    ViStatus init(const std::string &name, ViSession *vi) {
        return vqd4k18_init(const_cast<ViRsrc>(name.c_str()), VI_TRUE, vi);
    }
    void open_both() {
        ASSERT_EQ(init("ASRL7::INSTR", &serial), VI_SUCCESS);
        ASSERT_EQ(init(socket_name, &socket), VI_SUCCESS);
        sim->clear_received();
    }
    // What the simulator received while run() ran, once it has all been handled.
    template <typename Run>
    std::string received_during(Run run) {
        sim->wait_idle(2000);
        sim->clear_received();
        run();
        sim->wait_idle(2000);
        return sim->received();
    }
    // Between operations a socket session ends answers at the carriage return.
    void expect_reading_answers(ViSession vi) {
        EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_TERMCHAR_EN), VI_TRUE);
        EXPECT_EQ(attribute<ViUInt8>(vi, VI_ATTR_TERMCHAR), '\r');
        EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_TMO_VALUE), 4000u);
        expect_error_query_answers(*sim, vi);
    }

    PortMap ports;
    PauseRecorder pauses;
    std::unique_ptr<sim::Simulator> sim;
    std::string socket_name;
    ViSession serial = VI_NULL;
    ViSession socket = VI_NULL;
};

TEST_F(SocketSession, InitSendsWhatTheSerialLineGetsAndSetsTheSocketUp) {
    const std::string over_serial = received_during([&] { ASSERT_EQ(init("ASRL7::INSTR", &serial), VI_SUCCESS); });
    const std::string over_socket = received_during([&] { ASSERT_EQ(init(socket_name, &socket), VI_SUCCESS); });
    EXPECT_EQ(over_socket, over_serial);
    EXPECT_NE(over_socket.find("*IDN?\r"), std::string::npos);

    ViUInt16 type = 0;
    EXPECT_EQ(viGetAttribute(socket, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    EXPECT_EQ(attribute<ViUInt16>(socket, VI_ATTR_TCPIP_KEEPALIVE), VI_TRUE);
    EXPECT_EQ(attribute<ViUInt16>(socket, VI_ATTR_TCPIP_NODELAY), VI_TRUE);
    expect_reading_answers(socket);

    // The identity check holds over the socket too, and a refused session leaves nothing open.
    vqd4k18_close(socket);
    socket = VI_NULL;
    const std::size_t sessions = open_sessions();
    sim->set_fault(answers_as("Another Maker,Model 9,1,1.0"));
    ViSession other = 0x5A5A;
    EXPECT_EQ(init(socket_name, &other), VI_ERROR_FAIL_ID_QUERY);
    EXPECT_EQ(other, VI_NULL);
    EXPECT_EQ(open_sessions(), sessions);
}

TEST_F(SocketSession, AConfigurationSendsTheSerialLinesBytes) {
    open_both();
    auto configure = [](ViSession vi) {
        EXPECT_EQ(vqd4k18_horizontalSetup(vi, 9, -10.0), VI_SUCCESS);
        EXPECT_EQ(vqd4k18_runAcquisition(vi, VI_FALSE), VI_SUCCESS);
    };
    const std::string over_serial = received_during([&] { configure(serial); });
    const std::string over_socket = received_during([&] { configure(socket); });
    EXPECT_EQ(over_socket, over_serial);
    EXPECT_NE(over_socket.find("*ESR?\r"), std::string::npos) << "each call checks the instrument's status";
    EXPECT_EQ(setting_of(*sim, "TRIG:RUN:STAT"), "0");
    expect_reading_answers(socket);
}

TEST_F(SocketSession, ATraceReadsAsOverTheSerialLine) {
    open_both();
    std::vector<ViReal64> serial_volts(VQD4K18_TRACE_SAMPLES), socket_volts(VQD4K18_TRACE_SAMPLES, -99);
    ViInt32 serial_count = 0, socket_count = 0;
    ViReal64 serial_start = 0, serial_step = 0, socket_start = 1, socket_step = 1;
    ASSERT_EQ(vqd4k18_readChToArr(serial, 0, serial_volts.data(), &serial_count, &serial_start, &serial_step),
              VI_SUCCESS);
    const std::string over_socket = received_during([&] {
        ASSERT_EQ(vqd4k18_readChToArr(socket, 0, socket_volts.data(), &socket_count, &socket_start, &socket_step),
                  VI_SUCCESS);
    });
    EXPECT_EQ(over_socket, ":DISP:TRAC:STAT1?\rTRAC? INT1\r*ESR?\r");
    EXPECT_EQ(socket_count, VQD4K18_TRACE_SAMPLES);
    EXPECT_EQ(socket_count, serial_count);
    EXPECT_EQ(socket_start, serial_start);
    EXPECT_EQ(socket_step, serial_step);
    EXPECT_EQ(socket_volts, serial_volts);
    expect_reading_answers(socket);
}

TEST_F(SocketSession, AFileTravelsBothWaysByteForByte) {
    open_both();
    TempFolder folder;
    // Every byte value, carriage returns and line feeds among them, which must not end a read.
    std::string bytes;
    for (int i = 0; i < 120000; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    write_bytes(folder / "DATA.BIN", bytes);

    ASSERT_EQ(vqd4k18_fileTransfer(socket, const_cast<ViString>((folder / "DATA.BIN").c_str()), 0, 1), VI_SUCCESS);
    EXPECT_EQ(instrument_file(*sim, "DATA.BIN"), bytes);
    expect_reading_answers(socket);

    put_instrument_file(*sim, "BACK.BIN", bytes.substr(0, 99999));
    ASSERT_EQ(vqd4k18_fileTransfer(socket, const_cast<ViString>("BACK.BIN"), 1, 1), VI_SUCCESS);
    EXPECT_EQ(read_bytes(folder / "BACK.BIN"), bytes.substr(0, 99999));
    expect_reading_answers(socket);
}

TEST_F(SocketSession, ASetupSavedToTheComputerIsRecalled) {
    open_both();
    TempFolder folder;
    const std::string path = folder / "RACK.CFG";
    sim->with_state([](sim::State &s) { s.settings["FORM:DINT"] = "0"; });
    ASSERT_EQ(vqd4k18_saveSetup(socket, 1, 0, const_cast<ViString>(path.c_str()), 1), VI_SUCCESS);
    const std::string saved = read_bytes(path);
    ASSERT_EQ(saved.substr(0, 2), "#4");

    sim->with_state([](sim::State &s) { s.settings["FORM:DINT"] = "1"; });
    ASSERT_EQ(vqd4k18_saveSetup(socket, 0, 0, const_cast<ViString>(path.c_str()), 0), VI_SUCCESS);
    EXPECT_EQ(setting_of(*sim, "FORM:DINT"), "0");
    expect_reading_answers(socket);

    // The same setup read over the serial line.
    const std::string again = folder / "AGAIN.CFG";
    ASSERT_EQ(vqd4k18_saveSetup(serial, 1, 0, const_cast<ViString>(again.c_str()), 1), VI_SUCCESS);
    EXPECT_EQ(read_bytes(again), saved);
}

TEST_F(SocketSession, ClientsAreServedAtTheSameTime) {
    ASSERT_EQ(init(socket_name, &socket), VI_SUCCESS);
    // A second client is answered while the first stays connected, each its own session.
    ViSession second = VI_NULL;
    ASSERT_EQ(init(socket_name, &second), VI_SUCCESS);
    expect_reading_answers(second);
    expect_reading_answers(socket);
    vqd4k18_close(second);
}

TEST(SocketFaults, ARefusedConnectionIsNotFound) {
    RefusingPort refusing;
    const std::size_t sessions = open_sessions();
    const std::string name = "TCPIP::127.0.0.1::" + std::to_string(refusing.port()) + "::SOCKET";
    ViSession vi = 0x5A5A;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>(name.c_str()), VI_TRUE, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(open_sessions(), sessions);
}

TEST(SocketFaults, AServerThatAcceptsAndNeverAnswersTimesOut) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    const std::size_t sessions = open_sessions();
    ViSession vi = VI_NULL;
    ViStatus status = VI_SUCCESS;
    std::thread client([&] {
        status = vqd4k18_init(const_cast<ViRsrc>(listener.resource_name().c_str()), VI_TRUE, &vi);
    });
    ASSERT_GE(listener.accept_peer(), 0);
    EXPECT_EQ(listener.receive_until('?'), "\r*IDN?") << "the identity query went out";
    client.join();
    EXPECT_EQ(status, VI_ERROR_TMO);
    // As over a serial line, the session stays open for the caller to close.
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(open_sessions(), sessions + 2);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    EXPECT_EQ(open_sessions(), sessions);
}

}  // namespace
