// The simulator's cursor and measurement headers as other spellings reach them.
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vqd4k18::sim {
namespace {

using test::SimulatorTest;

class SimMeasure : public SimulatorTest {};

TEST_F(SimMeasure, TakesLongFormsAndEitherPlaceOfTheCursorNumber) {
    ASSERT_TRUE(client->send("DISPLAY:CURSOR:STATE OFF;PHASE:STATE ON;:DISPLAY:CURSOR:TIME2:POSITION 500\r"));
    EXPECT_EQ(client->query("disp:curs:phas:stat?"), "1\r");
    EXPECT_EQ(client->query("DISP:CURS:TIME2:POS?"), "500\r");
    // Position 500 of 2000 is a quarter of the screen: a crest of the 1 kHz sine on input 1.
    EXPECT_EQ(client->query("DISP:CURS2:VOLT:POS?"), "1.000000E+00\r");
    EXPECT_EQ(client->query("DISP:CURS:VOLT2:POS?"), "1.000000E+00\r");
    EXPECT_EQ(client->query("DISP:CURS2:VOLT2:POS?"), "1.000000E+00\r");
    EXPECT_EQ(client->query("MEASURE:PTPEAK? int1"), "2.000000E+00\r");
    EXPECT_EQ(client->query("*ESR?"), "128\r");  // nothing refused since power-on
}

TEST_F(SimMeasure, RefusesHeadersAndTracesThatNameNothing) {
    struct Case {
        const char *command;
        int error;
    };
    const Case cases[] = {
        {"DISP:CURS2:VOLT3:POS?", -114},  // two different cursors
        {"DISP:CURS:VOLT4:POS?", -114},
        {"DISP:CURS:TIME1:POS 2000.5", -222},
        {"MEAS:PTP? INT3", -224},
        {"MEAS:PTP? \"INT1\"", -104},
        {"MEAS:PTP?", -109},
        {"MEAS:PHAS? INT1", -109},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(client->send(std::string(c.command) + "\r"));
        EXPECT_EQ(next_error_code(), c.error) << c.command;
    }
}

}  // namespace
}  // namespace vqd4k18::sim
