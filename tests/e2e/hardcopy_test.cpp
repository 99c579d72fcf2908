// Hardcopy destination, language and colour; starting and cancelling a hardcopy.
#include "support/config_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Checks the exact command text that the hardcopy calls put on the line and the settings the
// simulator ends up with. The tests call the driver through a small wrapper or directly, then
// compare the recorded traffic, which has to be cleared between calls for each comparison to cover
// one call. Refused parameters must leave the line silent, while a refusal by the instrument shows
// up through the *ESR? query.
class Hardcopy : public ConfigTest {};

// The driver takes a non-const ViString, so the cast lets the tables hold literals; a null name
// passes through unchanged.
ViStatus set_hardcopy(ViSession vi, ViInt16 device, ViInt16 port, const char *filename, ViBoolean type) {
    return vqd4k18_setHardcopy(vi, device, port, const_cast<ViString>(filename), type);
}

}  // namespace

TEST_F(Hardcopy, PortDestinationsIgnoreTheFileName) {
    struct Case {
        ViInt16 device, port;
        const char *filename;
        ViBoolean type;
        const char *sent;
    };
    // The device picks the language and the port the destination: 3 with port 0 gives PCL on SER.
    // One *ESR? at the end covers both commands.
    const Case cases[] = {
        {3, 0, nullptr, 1, "HCOP:DEST \"SER\"\rHCOP:DEV:LANG PCL; COL 1\r*ESR?\r"},
        {6, 0, "far too long for a file", 0, "HCOP:DEST \"SER\"\rHCOP:DEV:LANG BMP; COL 0\r*ESR?\r"},
        {0, 1, "\"quoted\"", 1, "HCOP:DEST \"CENT\"\rHCOP:DEV:LANG IBM; COL 1\r*ESR?\r"},
        {7, 2, "", 0, "HCOP:DEST \"NET\"\rHCOP:DEV:LANG GIF; COL 0\r*ESR?\r"},
        {5, 2, nullptr, 1, "HCOP:DEST \"NET\"\rHCOP:DEV:LANG POST; COL 1\r*ESR?\r"},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(set_hardcopy(vi, c.device, c.port, c.filename, c.type), VI_SUCCESS) << c.sent;
        expect_sent(c.sent);
    }
    // These are the values of the last row, device 5 on port 2 with type 1.
    EXPECT_EQ(setting("HCOP:DEST"), "NET");
    EXPECT_EQ(setting("HCOP:DEV:LANG"), "POST");
    EXPECT_EQ(setting("HCOP:DEV:COL"), "1");
}

// With port 3 the name itself is the destination, and it gets its own *ESR? before the language is
// sent, so a refused name leaves the earlier language and colour in force.
TEST_F(Hardcopy, AFileDestinationIsCheckedByTheInstrumentBeforeLanguageAndColour) {
    ASSERT_EQ(set_hardcopy(vi, 1, 3, "SCREEN01", 0), VI_SUCCESS);
    // No second, empty destination follows the file name.
    expect_sent("HCOP:DEST \"SCREEN01\"\r*ESR?\rHCOP:DEV:LANG EPS; COL 0\r*ESR?\r");
    EXPECT_EQ(setting("HCOP:DEST"), "SCREEN01");
    EXPECT_EQ(setting("HCOP:DEV:LANG"), "EPS");

    // A name of eight characters that the store cannot hold: refused, and nothing more is sent.
    clear();
    EXPECT_EQ(set_hardcopy(vi, 4, 3, "AB.CDEFG", 1), VQD4K18_ERROR_INSTRUMENT);
    expect_sent_and_no_more("HCOP:DEST \"AB.CDEFG\"\r*ESR?\r");
    EXPECT_EQ(setting("HCOP:DEST"), "SCREEN01");
    EXPECT_EQ(setting("HCOP:DEV:LANG"), "EPS");
}

TEST_F(Hardcopy, RefusesInCheckOrderAndNamesThatWouldChangeTheCommand) {
    struct Case {
        ViInt16 device, port;
        const char *filename;
        ViBoolean type;
        ViStatus expected;
    };
    // The first row is wrong in device, port and type, yet reports the device: the order is
    // device, port, type, name. Names with a quote or control character have exactly eight
    // characters, so the length check alone would let them through.
    const Case cases[] = {
        {8, 9, nullptr, 9, VI_ERROR_PARAMETER2},
        {-1, 0, nullptr, 0, VI_ERROR_PARAMETER2},
        {0, 4, "SCREEN01", 0, VI_ERROR_PARAMETER3},
        {0, -1, "SCREEN01", 0, VI_ERROR_PARAMETER3},
        {0, 0, nullptr, 2, VI_ERROR_PARAMETER5},
        {0, 3, "SHORT", 2, VI_ERROR_PARAMETER5},  // the type comes before the name
        {0, 3, "SCREEN1", 0, VI_ERROR_PARAMETER4},
        {0, 3, "SCREEN001", 0, VI_ERROR_PARAMETER4},
        {0, 3, nullptr, 0, VI_ERROR_PARAMETER4},
        {0, 3, "", 1, VI_ERROR_PARAMETER4},
        {0, 3, "AB\"CDEFG", 0, VI_ERROR_PARAMETER4},
        {0, 3, "ABCDEFG\r", 0, VI_ERROR_PARAMETER4},
        {0, 3, "ABC\nDEFG", 0, VI_ERROR_PARAMETER4},
        {0, 3, "ABCDEF\x01G", 0, VI_ERROR_PARAMETER4},
        {0, 3, "ABCDEF\x7FG", 0, VI_ERROR_PARAMETER4},
    };
    // Streaming a null char pointer is undefined, hence the substitute text.
    for (const Case &c : cases)
        EXPECT_EQ(set_hardcopy(vi, c.device, c.port, c.filename, c.type), c.expected)
            << c.device << " " << c.port << " " << (c.filename ? c.filename : "(null)") << " " << c.type;
    expect_nothing_sent();
}

TEST_F(Hardcopy, SetHardcopyReportsARejectedSettingAndStopsAtAFailingWrite) {
    // On port 1 the only query is *ESR?, so the non-zero 16 is its answer and becomes the
    // instrument error.
    sim->set_fault(next_answer_is("16\r"));
    EXPECT_EQ(set_hardcopy(vi, 3, 1, nullptr, 1), VQD4K18_ERROR_INSTRUMENT);
    // A port destination takes three messages, a file destination four because of the extra *ESR?.
    expect_stops_at_failing_write(3, [](ViSession s) { return set_hardcopy(s, 3, 0, nullptr, 1); });
    expect_stops_at_failing_write(4, [](ViSession s) { return set_hardcopy(s, 3, 3, "SCREEN01", 1); });
}

TEST_F(Hardcopy, RunStartsForAnyNonZeroActionAndCancelsForZeroWithoutAStatusCheck) {
    for (ViBoolean action : {ViBoolean(1), ViBoolean(2), ViBoolean(0xFFFF)}) {
        clear();
        ASSERT_EQ(vqd4k18_runHardcopy(vi, action), VI_SUCCESS);
        expect_sent_and_no_more("HCOP:SDUM\r");
        EXPECT_EQ(setting("HCOP:SDUM"), "1");
    }
    clear();
    ASSERT_EQ(vqd4k18_runHardcopy(vi, 0), VI_SUCCESS);
    expect_sent_and_no_more("HCOP:SDUM:UNDO\r");
    EXPECT_EQ(setting("HCOP:SDUM"), "0");

    // An error the instrument holds is not reported by this call.
    sim->with_state([](sim::State &s) { s.event_status |= sim::esr::command_error; });
    // Success despite the error flag set above, because no *ESR? is sent; only a failing write can
    // surface here.
    EXPECT_EQ(vqd4k18_runHardcopy(vi, 1), VI_SUCCESS);
    expect_stops_at_failing_write(1, [](ViSession s) { return vqd4k18_runHardcopy(s, 1); });
}
