// Timebase, trigger position and display format.
#include "sim/instrument.h"
#include "support/config_fixture.h"
#include "support/helpers.h"

#include <cmath>
#include <set>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class Horizontal : public ConfigTest {};

// One timebase; its index in kRows is the range argument of horizontalSetup. The position limits
// come from the mantissa alone, and unit_s turns a position into the seconds that are sent. Row
// 10, 2.5E-6, takes -25 to 62.5, and 62.5 stands for 6.25e-05 s.
struct Row {
    const char *name;
    double mantissa;  // what the name writes before its exponent
    double unit_s;    // the unit the caller gives the position in
};

const Row kRows[] = {
    {"1E-9", 1, 1e-9},      {"2E-9", 2, 1e-9},      {"5E-9", 5, 1e-9},       {"10E-9", 10, 1e-9},
    {"25E-9", 25, 1e-9},    {"50E-9", 50, 1e-9},    {"125E-9", 125, 1e-9},   {"250E-9", 250, 1e-9},
    {"500E-9", 500, 1e-9},  {"1E-6", 1, 1e-6},      {"2.5E-6", 2.5, 1e-6},   {"5E-6", 5, 1e-6},
    {"10E-6", 10, 1e-6},    {"25E-6", 25, 1e-6},    {"50E-6", 50, 1e-6},     {"100E-6", 100, 1e-6},
    {"200E-6", 200, 1e-6},  {"500E-6", 500, 1e-6},  {"1E-3", 1, 1e-3},       {"2E-3", 2, 1e-3},
    {"5E-3", 5, 1e-3},      {"10E-3", 10, 1e-3},    {"20E-3", 20, 1e-3},     {"50E-3", 50, 1e-3},
    {"100E-3", 100, 1e-3},  {"200E-3", 200, 1e-3},  {"500E-3", 500, 1e-3},   {"1", 1, 1},
    {"2", 2, 1},            {"5", 5, 1},            {"10", 10, 1},           {"20", 20, 1},
    {"50", 50, 1},          {"100", 100, 1},        {"200", 200, 1},
};

// The rows whose window reaches down to -250 (the one-call acquisition's position); on rows 4
// and 13 ("25E-9", "25E-6") it is the window's very end.
const std::set<int> kRowsTaking250Before = {4, 5, 6, 7, 8, 13, 14, 15, 16, 17, 23, 24, 25, 26, 32, 33, 34};

// Parses the number behind the first position command. Without such a command it gives NaN, which
// makes the EXPECT_NEAR on the result fail, because a comparison with NaN is false.
double sent_position(const std::vector<std::string> &commands) {
    const std::string prefix = "SWE:OFFS:TIME ";
    for (const std::string &command : commands)
        if (command.rfind(prefix, 0) == 0) return std::stod(command.substr(prefix.size()));
    return kNaN;
}

}  // namespace

TEST_F(Horizontal, SendsTheTimebaseThenThePositionInSeconds) {
    ASSERT_EQ(vqd4k18_horizontalSetup(vi, 0, 25.0), VI_SUCCESS);
    expect_sent("DISP:TRAC:X:PDIV 1E-9\rSWE:OFFS:TIME 2.5e-08\r*ESR?\r");
    EXPECT_EQ(setting("DISP:TRAC:X:PDIV"), "1E-9");

    clear();
    // Row 9 counts in microseconds, so -10 goes out as -1e-05 s. It is also the earliest position
    // that row takes.
    ASSERT_EQ(vqd4k18_horizontalSetup(vi, 9, -10.0), VI_SUCCESS);
    expect_sent("DISP:TRAC:X:PDIV 1E-6\rSWE:OFFS:TIME -1e-05\r*ESR?\r");
    EXPECT_EQ(setting("SWE:OFFS:TIME"), "-1e-05");

    clear();
    ASSERT_EQ(vqd4k18_horizontalSetup(vi, 10, 0.3), VI_SUCCESS);
    expect_sent("DISP:TRAC:X:PDIV 2.5E-6\rSWE:OFFS:TIME 3e-07\r*ESR?\r");
    // Asks the simulator for its own reading of the timebase, which shows that the keyword was
    // understood as a number and not just stored as text.
    sim->with_state([](sim::State &s) { EXPECT_DOUBLE_EQ(sim::timebase_s(s), 2.5e-6); });
}

TEST_F(Horizontal, RefusesATimebaseOutsideTheTableBeforeSendingAnything) {
    // The last row is 34, so 35 is the first index past the table.
    for (ViInt16 range : {ViInt16(35), ViInt16(-1), ViInt16(-32768)})
        EXPECT_EQ(vqd4k18_horizontalSetup(vi, range, 0.0), VI_ERROR_PARAMETER2) << range;
    expect_nothing_sent();
}

TEST_F(Horizontal, RefusesAPositionOutsideTheWindowAfterTheTimebaseIsSet) {
    // Row 0 takes -10 to 25. NaN is in the list because it compares false with both limits: a
    // check written as "below or above" would let it through.
    for (double pretrg : {25.1, -10.1, kNaN, kInf, -kInf}) {
        clear();
        EXPECT_EQ(vqd4k18_horizontalSetup(vi, 0, pretrg), VI_ERROR_PARAMETER3) << pretrg;
        // The timebase has already gone out when the position is refused; neither the offset nor
        // *ESR? follows it.
        expect_sent("DISP:TRAC:X:PDIV 1E-9\r");
    }
    clear();
    // Starts from row 34 at position 0, so that the refused call below leaves a visible trace: the
    // timebase moves to 20E-3 while the offset stays 0. Row 22 reaches back to -200, which puts
    // -250 outside.
    ASSERT_EQ(vqd4k18_horizontalSetup(vi, 34, 0.0), VI_SUCCESS);
    clear();
    EXPECT_EQ(vqd4k18_horizontalSetup(vi, 22, -250.0), VI_ERROR_PARAMETER3);
    expect_sent("DISP:TRAC:X:PDIV 20E-3\r");
    EXPECT_EQ(setting("DISP:TRAC:X:PDIV"), "20E-3");
    EXPECT_EQ(setting("SWE:OFFS:TIME"), "0");
}

// Every row: its name, -250 where the window reaches it, the window's ends, -10 and +25 times the
// name's number (taken by the instrument too), and a value just beyond each end refused.
TEST_F(Horizontal, EveryTimebaseRowHasItsWindow) {
    static_assert(std::size(kRows) == 35, "35 rows");
    // The index also serves as the range argument, so the order of kRows matters and not just its
    // contents.
    for (int range = 0; range < 35; ++range) {
        const Row &row = kRows[range];
        const double earliest = -10.0 * row.mantissa;
        const double latest = 25.0 * row.mantissa;
        SCOPED_TRACE(row.name);

        const std::string timebase_command = std::string("DISP:TRAC:X:PDIV ") + row.name + "\r";

        clear();
        // -250 fits when ten times the mantissa is at least 250: row 4 (25) just reaches it, row 3
        // (10) ends at -100.
        if (kRowsTaking250Before.count(range)) {
            EXPECT_EQ(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(range), -250.0), VI_SUCCESS);
        } else {
            EXPECT_EQ(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(range), -250.0), VI_ERROR_PARAMETER3);
            expect_sent(timebase_command);
        }
        // Holds for both branches: accepted or refused, the timebase is the first thing the
        // instrument receives.
        EXPECT_EQ(sim->received().substr(0, timebase_command.size()), timebase_command);

        // Both ends belong to the window. The tolerance is relative, 1e-14 of the value, to allow
        // for the last digits lost in the multiplication and in the decimal text.
        for (double end : {earliest, latest}) {
            clear();
            EXPECT_EQ(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(range), end), VI_SUCCESS) << end;
            EXPECT_NEAR(sent_position(commands()), end * row.unit_s, std::fabs(end * row.unit_s) * 1e-14);
        }
        // nextafter gives the neighbouring double, so the limits must be compared exactly; a check
        // with some slack would accept these values.
        for (double beyond : {std::nextafter(earliest, -kInf), std::nextafter(latest, kInf)}) {
            clear();
            EXPECT_EQ(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(range), beyond), VI_ERROR_PARAMETER3)
                << beyond;
            expect_sent(timebase_command);
        }
    }
}

TEST_F(Horizontal, DisplayFormatAlwaysCarriesTheXYSources) {
    // The first argument picks A or XY, and both sources are sent in either case. YDEF needs no
    // path of its own: after a semicolon SCPI continues at the level of the previous header, so it
    // lands under DISP:TRAC:XY.
    ASSERT_EQ(vqd4k18_horizontalDisplay(vi, 0, 1, 2), VI_SUCCESS);
    expect_sent("DISP:TRAC:FORM A;XY:XDEF INT1;YDEF INT2\r*ESR?\r");
    clear();
    ASSERT_EQ(vqd4k18_horizontalDisplay(vi, 1, 4, 3), VI_SUCCESS);
    expect_sent("DISP:TRAC:FORM XY;XY:XDEF INT4;YDEF INT3\r*ESR?\r");
    EXPECT_EQ(setting("DISP:TRAC:FORM"), "XY");
    EXPECT_EQ(setting("DISP:TRAC:XY:XDEF"), "INT4");
    EXPECT_EQ(setting("DISP:TRAC:XY:YDEF"), "INT3");
}

TEST_F(Horizontal, DisplayFormatRefusesInCheckOrder) {
    struct Case {
        ViInt16 trace, x, y;
        ViStatus expected;
    };
    // Sources run from 1 to 4. In {1, 5, 9} both are wrong and the x source is the one reported.
    const Case cases[] = {
        {2, 1, 1, VI_ERROR_PARAMETER2}, {-1, 0, 0, VI_ERROR_PARAMETER2}, {0, 0, 1, VI_ERROR_PARAMETER3},
        {1, 5, 9, VI_ERROR_PARAMETER3}, {0, 1, 0, VI_ERROR_PARAMETER4}, {1, 4, 5, VI_ERROR_PARAMETER4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vqd4k18_horizontalDisplay(vi, c.trace, c.x, c.y), c.expected) << c.trace << c.x << c.y;
    expect_nothing_sent();
}

TEST_F(Horizontal, AnInstrumentThatRejectsASettingIsReported) {
    sim->set_fault(next_answer_is("16\r"));
    EXPECT_EQ(vqd4k18_horizontalSetup(vi, 5, 1.0), VQD4K18_ERROR_INSTRUMENT);
    sim->set_fault(next_answer_is("32\r"));
    EXPECT_EQ(vqd4k18_horizontalDisplay(vi, 0, 1, 2), VQD4K18_ERROR_INSTRUMENT);
}

TEST_F(Horizontal, AWriteThatFailsEndsTheCallWithItsStatus) {
    // The counts are the writes of one call: timebase, position and *ESR? make three, while the
    // display format packs its settings into a single message and makes two with the query.
    expect_stops_at_failing_write(3, [](ViSession s) { return vqd4k18_horizontalSetup(s, 3, 1.0); });
    expect_stops_at_failing_write(2, [](ViSession s) { return vqd4k18_horizontalDisplay(s, 1, 1, 2); });
}
