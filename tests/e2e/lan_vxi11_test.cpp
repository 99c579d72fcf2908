// The driver over VXI-11 against the simulator served on the loopback address: the same
// commands, traces, files and setups as over a serial line, and a destroy_link for every link.
#include "support/files_support.h"
#include "support/lan_instrument.h"
#include "support/waveform_fixture.h"

#include <cstring>
#include <string>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// The buffer starts as "<unset>" and the status is not checked, so an attribute the call leaves
// unwritten shows up in the comparison instead of passing for the empty text that one check
// expects.
std::string text_attribute(ViSession vi, ViAttr attribute) {
    char text[256] = "<unset>";
    viGetAttribute(vi, attribute, text);
    return text;
}

// Each test starts with a driver session open on a server of its own, and ends by checking that
// the server saw as many links destroyed as created.
class Vxi11Driver : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    // The old server goes before the new one starts, and vi is overwritten, so a session still
    // open must be closed first. TearDown then counts links on the newest server only.
    void open(server::Vxi11Server::Options options = {}) {
        lan.reset();
        lan = std::make_unique<LanInstrument>(std::move(options));
        ASSERT_TRUE(lan->started()) << "cannot listen on the loopback address";
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(lan->resource().c_str()), VI_TRUE, &vi), VI_SUCCESS);
    }

    // The session is closed before the counts are compared, with a wait in between for the server
    // to see the links go. A null vi means that no session is left to close.
    void TearDown() override {
        if (vi != VI_NULL) {
            EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
        }
        if (!lan) return;
        EXPECT_TRUE(lan->server.wait_links_destroyed(2000));
        EXPECT_EQ(lan->server.links_destroyed(), lan->server.links_created());
    }

    std::unique_ptr<LanInstrument> lan;
    ViSession vi = VI_NULL;
};

TEST_F(Vxi11Driver, OpensWithTheIdentityCheckAndConfiguresAsOverALine) {
    // The whole text is compared, so one command too many, too few or out of order fails the test.
    EXPECT_EQ(lan->sim.received(),
              "*IDN?\r*CLS;:FORM INT;:FORM:DINT OFF\rFORM INT;FORM:DINT 1\r*ESR?\r");
    ViUInt16 interface_type = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &interface_type), VI_SUCCESS);
    EXPECT_EQ(interface_type, VI_INTF_TCPIP);
    EXPECT_EQ(text_attribute(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
    EXPECT_EQ(text_attribute(vi, VI_ATTR_TCPIP_HOSTNAME), "");
    EXPECT_EQ(text_attribute(vi, VI_ATTR_TCPIP_DEVICE_NAME), "inst0");
    EXPECT_EQ(text_attribute(vi, VI_ATTR_INTF_INST_NAME), "TCPIP0::127.0.0.1::inst0::INSTR");
    EXPECT_EQ(lan->server.links_created(), 1u);

    // Drops what the open sent, so that the next comparison sees the commands of verticalSetup
    // alone.
    lan->sim.clear_received();
    ASSERT_EQ(vqd4k18_verticalSetup(vi, 2, 1, 1, 10, 5, 0.5, 0.0), VI_SUCCESS);
    // The order counts: PDIV2 is 1 while range and offset are sent, and takes the caller's 10 only
    // afterwards.
    EXPECT_EQ(lan->sim.received(),
              "DISP:TRAC:Y:PDIV2 1\rDISP:TRAC:STAT2 1\rINP2:COUP DC\rBAND2 0.000e+00\rVOLT2:RANG:PTP 800mV\r"
              "VOLT2:RANG:OFFS 0.5\rDISP:TRAC:Y:PDIV2 10\r*ESR?\r");
    EXPECT_EQ(setting_of(lan->sim, "VOLT2:RANG:PTP"), "800mV");
}

TEST_F(Vxi11Driver, ReadsTheTraceThatASerialLineReads) {
    PortMap ports;
    std::unique_ptr<sim::Simulator> line = start_simulator();
    ports.assign(7, line->device_path());
    ViSession serial = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &serial), VI_SUCCESS);

    // The two traces come from two separate simulators, one behind each transport.
    const Trace over_lan = read_trace(vi, 0);
    ASSERT_EQ(over_lan.status, VI_SUCCESS);
    const Trace over_line = read_trace(serial, 0);
    ASSERT_EQ(over_line.status, VI_SUCCESS);
    vqd4k18_close(serial);
    ASSERT_EQ(over_lan.count, VQD4K18_TRACE_SAMPLES);
    EXPECT_EQ(over_lan.count, over_line.count);
    EXPECT_EQ(over_lan.x_start, over_line.x_start);
    EXPECT_EQ(over_lan.x_increment, over_line.x_increment);
    // Compared bit for bit, without a tolerance: the transport must make no difference to a single
    // sample.
    EXPECT_EQ(std::memcmp(over_lan.volts.data(), over_line.volts.data(), over_lan.volts.size() * sizeof(ViReal64)), 0);
}

TEST_F(Vxi11Driver, CarriesAFileBothWaysInPiecesTheLinkTakes) {
    // SetUp's session must end before open() replaces its server; the null keeps TearDown from
    // closing it again if the new server does not start.
    vqd4k18_close(vi);
    vi = VI_NULL;
    server::Vxi11Server::Options small;
    small.max_receive = 4096;  // the 150 000 bytes leave in 37 device_write calls
    open(small);

    TempFolder folder;
    PauseRecorder pauses;
    std::string content(150000, '\0');
    // Every byte value occurs, and each run of 256 bytes is shifted by one from the run before:
    // byte 0 is 0, byte 256 is 1, byte 4096 is 16. A lost or swapped piece therefore shows.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    write_bytes(folder / "BIG.BIN", content);
    ASSERT_EQ(vqd4k18_fileTransfer(vi, const_cast<ViString>((folder / "BIG.BIN").c_str()), 0, 0), VI_SUCCESS);
    EXPECT_EQ(instrument_file(lan->sim, "BIG.BIN"), content);

    // The way back carries 149000 bytes starting with 91, not 0, so it cannot be mistaken for the
    // file sent before.
    put_instrument_file(lan->sim, "BACK.BIN", content.substr(1000));
    ASSERT_EQ(vqd4k18_fileTransfer(vi, const_cast<ViString>("BACK.BIN"), 1, 0), VI_SUCCESS);
    EXPECT_EQ(read_bytes(folder / "BACK.BIN"), content.substr(1000));
}

TEST_F(Vxi11Driver, SavesASetupAndRecallsIt) {
    TempFolder folder;
    PauseRecorder pauses;
    // The value saved is 0, as opening sets 1. It is put back to 1 before the recall, or the last
    // check would pass even if the recall did nothing.
    lan->sim.with_state([](sim::State &s) { s.settings["FORM:DINT"] = "0"; });
    const std::string file = folder / "SAVED.CFG";
    ASSERT_EQ(vqd4k18_saveSetup(vi, 1, 0, const_cast<ViString>(file.c_str()), 0), VI_SUCCESS);
    lan->sim.with_state([](sim::State &s) { s.settings["FORM:DINT"] = "1"; });
    ASSERT_EQ(vqd4k18_saveSetup(vi, 0, 0, const_cast<ViString>(file.c_str()), 0), VI_SUCCESS);
    EXPECT_EQ(setting_of(lan->sim, "FORM:DINT"), "0");
}

// Every way an open can fail leaves no link behind on the instrument.
TEST(Vxi11Open, LeavesNoLinkBehindWhenItFails) {
    LanInstrument lan;
    ASSERT_TRUE(lan.started());
    ViSession vi = VI_NULL;
    // An unknown device name is refused without a link being counted.
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>(lan.resource("gpib0,7").c_str()), VI_TRUE, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(lan.server.links_created(), 0u);

    lan.sim.set_fault(answers_as("ANOTHER,DEVICE"));
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>(lan.resource().c_str()), VI_TRUE, &vi), VI_ERROR_FAIL_ID_QUERY);
    // Here a link was made, but init gave it up itself: the caller gets no session to close.
    EXPECT_EQ(vi, VI_NULL);

    // A silent instrument: the identity read times out and leaves the session open, as on a line.
    lan.sim.set_fault(silent());
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>(lan.resource().c_str()), VI_TRUE, &vi), VI_ERROR_TMO);
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);

    EXPECT_TRUE(lan.server.wait_links_destroyed(2000));
    // The wrong identity and the silent instrument made one link each, the refused device name
    // none.
    EXPECT_EQ(lan.server.links_created(), 2u);
    EXPECT_EQ(lan.server.links_destroyed(), 2u);
    EXPECT_EQ(open_sessions(), 0u);
}

}  // namespace
