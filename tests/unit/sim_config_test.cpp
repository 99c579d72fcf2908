// The simulator's channel, timebase, display, FFT, hardcopy and autoset commands: what each
// takes, what it refuses with which status bit, and the numbers the signal pieces read.
#include "sim/instrument.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vqd4k18::sim {
namespace {

using test::SimulatorTest;

// Checks how configuration commands are validated, stored and turned into numbers. Commands go in
// through the fixture's client, the outcome is read from the event status register, and the stored
// text or derived value is then read from the simulator's state. A query is answered between the
// command and that look into the state, which makes sure the command has run.
class SimConfig : public SimulatorTest {
protected:
    std::string setting(const std::string &key) {
        return sim.with_state([&](State &s) { return s.settings.at(key); });
    }
};

TEST_F(SimConfig, TakesValidSettingsInEitherFormAndRefusesTheRest) {
    struct Case {
        const char *command;
        int event_status;  // 0x10 execution error, 0x20 command error
        const char *key;
        const char *value;  // the setting afterwards
    };
    // Rows share one simulator without a reset, so a refused row expects the value of the last
    // accepted one: VOLT1 stays at 1.6kV after 10V is refused. Where no earlier row set the key,
    // as with AVER:COUN, the starting value must remain. Malformed input such as nan or an
    // unquoted SER gives 0x20, well-formed but unacceptable values 0x10. The last row checks an
    // unrelated key because its header does not exist.
    const Case cases[] = {
        {"VOLT2:RANG:PTP 800mV", 0, "VOLT2:RANG:PTP", "800mV"},
        {"VOLTAGE1:RANGE:PTPEAK 1.6kv", 0, "VOLT1:RANG:PTP", "1.6kV"},
        {"VOLT1:RANG:PTP 10V", 0x10, "VOLT1:RANG:PTP", "1.6kV"},
        {"VOLT3:RANG:PTP 4V", 0x20, "VOLT2:RANG:PTP", "800mV"},
        {"VOLT2:RANG:OFFS 2", 0, "VOLT2:RANG:OFFS", "2"},
        {"VOLT2:RANG:OFFS -2.0001", 0x10, "VOLT2:RANG:OFFS", "2"},
        {"VOLT2:RANG:OFFS nan", 0x20, "VOLT2:RANG:OFFS", "2"},
        {"INP1:COUP GROUND", 0, "INP1:COUP", "GRO"},
        {"INP1:COUP XX", 0x10, "INP1:COUP", "GRO"},
        {"DISP:TRAC:Y:PDIV2 100", 0, "DISP:TRAC:Y:PDIV2", "100"},
        {"DISP:TRAC:Y:PDIV2 5", 0x10, "DISP:TRAC:Y:PDIV2", "100"},
        {"DISP:TRAC:X:PDIV 125e-9", 0, "DISP:TRAC:X:PDIV", "125E-9"},
        {"DISP:TRAC:X:PDIV 3E-9", 0x10, "DISP:TRAC:X:PDIV", "125E-9"},
        {"SWE:OFFS:TIME 3.125e-06", 0, "SWE:OFFS:TIME", "3.125e-06"},
        {"SWE:OFFS:TIME -1.3e-06", 0x10, "SWE:OFFS:TIME", "3.125e-06"},
        {"DISP:TRACE:MODE ENVELOPE", 0, "DISP:TRAC:MODE", "ENV"},
        {"DISP:SCRE:SAVER 60", 0, "DISP:SCRE:SAV", "60"},
        {"DISPLAY:SCREEN:SAV 30", 0, "DISP:SCRE:SAV", "30"},
        {"DISP:SCRE:SAVER 45", 0x10, "DISP:SCRE:SAV", "30"},
        {"DISP:BRIG 1.00", 0, "DISP:BRIG", "1"},
        {"DISP:BRIG 1.01", 0x10, "DISP:BRIG", "1"},
        {"AVER:COUN 8", 0x10, "AVER:COUN", "2"},
        {"CALC:TRAN:FREQ:WIND LIN", 0x10, "CALC:TRAN:FREQ:WIND", "RECT"},
        {"DISP:TRAC:PERS:PALE MULTICOLOR", 0, "DISP:TRAC:PERS:PALE", "MULTI"},
        {"HCOP:DEV:LANG GIF; COL 1", 0, "HCOP:DEV:COL", "1"},
        {"HCOP:DEST \"CENT\"", 0, "HCOP:DEST", "CENT"},
        {"HCOP:DEST \"PRINT.BMP\"", 0, "HCOP:DEST", "PRINT.BMP"},
        {"HCOP:DEST \"\"", 0x10, "HCOP:DEST", "PRINT.BMP"},
        {"HCOP:DEST \"NINECHARS\"", 0x10, "HCOP:DEST", "PRINT.BMP"},
        {"HCOP:DEST SER", 0x20, "HCOP:DEST", "PRINT.BMP"},
        {"DISP:TRAC:XY:XDEF INT5", 0x10, "DISP:TRAC:XY:XDEF", "INT1"},
        {"DISP:FROB 1", 0x20, "DISP:BRIG", "1"},
    };
    client->query("*ESR?");
    for (const Case &c : cases) {
        // The error queue is emptied each time, so it never overflows into the device-error bit.
        ASSERT_TRUE(client->send(std::string("*CLS;") + c.command + "\r"));
        EXPECT_EQ(client->query("*ESR?"), std::to_string(c.event_status) + "\r") << c.command;
        EXPECT_EQ(setting(c.key), c.value) << c.command;
    }
    // The row that sent LANG GIF; COL 1 checked only COL; this confirms its first half. COL was
    // found under HCOP:DEV although a space follows the semicolon.
    EXPECT_EQ(setting("HCOP:DEV:LANG"), "GIF");
    // The setting is stored without quotes, and the query puts them back.
    EXPECT_EQ(client->query("HCOP:DEST?"), "\"PRINT.BMP\"\r");
    EXPECT_EQ(client->query("VOLT2:RANG:PTP?"), "800mV\r");
}

TEST_F(SimConfig, ChannelAndTimebaseNumbersForTheSignalPieces) {
    // OFFS follows the path left by the range command and so means VOLT1:RANG:OFFS. The later
    // headers need their colon to get back to the root.
    ASSERT_TRUE(client->send("VOLT1:RANG:PTP 20mV;OFFS -0.05;:DISP:TRAC:STAT2 OFF;:DISP:TRAC:X:PDIV 2.5E-6\r"));
    // The answer matters only as a signal: once it is here, the settings before it are in the
    // state.
    client->query("*OPC?");
    sim.with_state([](State &s) {
        // The stored text 20mV must come out in volts, so both the number and its unit are
        // converted.
        EXPECT_DOUBLE_EQ(channel_range_v(s, 1), 0.02);
        EXPECT_DOUBLE_EQ(channel_offset_v(s, 1), -0.05);
        EXPECT_DOUBLE_EQ(channel_range_v(s, 2), 4.0);  // as *RST leaves it
        EXPECT_EQ(channel_probe(s, 2), 1);
        EXPECT_TRUE(channel_displayed(s, 1));
        EXPECT_FALSE(channel_displayed(s, 2));
        EXPECT_DOUBLE_EQ(timebase_s(s), 2.5e-6);
    });
    ASSERT_TRUE(client->send("*RST\r"));
    client->query("*OPC?");
    // The reset replaces the 2.5 microseconds set above with 500 microseconds per division.
    sim.with_state([](State &s) { EXPECT_DOUBLE_EQ(timebase_s(s), 500e-6); });
}

TEST_F(SimConfig, HardcopyRunsUntilCancelled) {
    EXPECT_EQ(setting("HCOP:SDUM"), "0");
    ASSERT_TRUE(client->send("HCOP:SDUM\r"));
    client->query("*OPC?");
    // The setting serves as a running flag: it stays 1 after the command has completed and goes
    // back to 0 only on the UNDO below.
    EXPECT_EQ(setting("HCOP:SDUM"), "1");
    ASSERT_TRUE(client->send("HCOP:SDUM:UNDO\r"));
    client->query("*OPC?");
    EXPECT_EQ(setting("HCOP:SDUM"), "0");
}

}  // namespace
}  // namespace vqd4k18::sim
