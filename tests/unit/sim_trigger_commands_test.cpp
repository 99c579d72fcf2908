// The simulator's trigger commands: what they keep, and the errors of values the instrument
// cannot take.
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vqd4k18::sim {
namespace {

using test::SimulatorTest;

// Sends trigger commands through the fixture's client and checks the event status, the queued
// error and the settings that queries read back. Most checks go through one helper, which clears
// the status, sends the command and reads the outcome. Settings live on between commands within a
// test, so the order of the lines matters wherever one setting limits another.
class SimTrigger : public SimulatorTest {
protected:
    // The event status register and the first queued error after the command, the queue then
    // emptied.
    void expect_outcome(const std::string &command, int event_status, int error) {
        // The command goes out as a message of its own, so its header starts at the root whatever
        // came before. *CLS removes older errors that would otherwise be read as its outcome.
        ASSERT_TRUE(client->send("*CLS\r" + command + "\r"));
        EXPECT_EQ(client->query("*ESR?"), std::to_string(event_status) + "\r") << command;
        EXPECT_EQ(next_error_code(), error) << command;
        ASSERT_TRUE(client->send("*CLS\r"));
    }
};

TEST_F(SimTrigger, RefusesWhatTheInstrumentCannotTakeOrDoesNotKnow) {
    struct Case {
        const char *command;
        int event_status;
        int error;
    };
    // Errors in the -100s come with status 0x20, a command error, and those in the -200s with
    // 0x10, an execution error. Several pairs stand on both sides of a limit: level 800 passes and
    // 800.5 does not; a delay of 1e-8 passes for SEQ2 but is refused for SEQ3, which takes 2e-8.
    const Case cases[] = {
        {"TRIG:SEQ1:SLOP NEG", 0, 0},
        {"TRIG:SLOP POSITIVE", 0, 0},
        {"TRIG:SEQ2:SLOP POS", 0x20, -114},
        {"TRIG:SLOP UP", 0x10, -224},
        {"TRIG:LEV 800", 0, 0},
        {"TRIG:LEV 800.5", 0x10, -222},
        {"TRIG:HOLD 3e-8", 0x10, -222},
        {"TRIG:HOLD 10.5", 0, 0},
        {"TRIG:HYST 3", 0, 0},
        {"TRIG:HYST 4", 0x10, -222},
        {"TRIG:COUP GND", 0x10, -224},
        {"TRIG:FILT:HPAS 2", 0x10, -224},
        {"TRIG:SOUR INT5", 0x10, -224},
        {"TRIG:SOUR LINE", 0x10, -224},
        {"TRIG:SEQ1:ATRIG 1", 0, 0},
        {"INIT:CONT:NAME LINE,1", 0, 0},
        {"INIT:CONT:NAME EVEN,0", 0, 0},
        {"INIT:CONT:NAME FOO,1", 0x10, -224},
        {"INIT:CONT:NAME PUL,2", 0x10, -224},
        {"INIT:CONT:NAME PUL", 0x20, -109},
        {"INIT:NAME TV", 0, 0},
        {"INIT:NAME TV,1", 0x20, -108},
        {"TRIG:TYP SUP", 0, 0},
        {"TRIG:TYP MORE", 0x10, -224},
        {"TRIG:SEQ2:DEL 1e-8", 0, 0},
        {"TRIG:SEQ2:DEL 5e-9", 0x10, -222},
        {"TRIG:SEQ3:DEL 1e-8", 0x10, -222},
        {"TRIG:SEQ3:DEL 2e-8", 0, 0},
        {"TRIG:SEQ1:DEL 1e-6", 0x20, -114},
        {"TRIG:SEQ4:DEL 1e-6", 0x20, -114},
        {"TRIG:DEL 1e-6", 0x20, -113},
        {"ARM:SOUR INT2", 0, 0},
        {"ARM:SOUR INT3", 0x10, -224},
        {"ARM:LEV -800.1", 0x10, -222},
        {"ARM:FILT:LPAS 1", 0, 0},
        {"TRIG:ECO 2", 0x10, -222},
        {"TRIG:ECO 16384", 0, 0},
        {"TRIG:ECO 10.5", 0x10, -222},
        {"TRIG:VID:LINE:SEL 626", 0x10, -222},
        {"TRIG:VID:SSIG NEG", 0, 0},
        {"TRIG:VID:FIEL:FORM:LPFR 500", 0x10, -224},
        {"TRIG:FOO 1", 0x20, -113},
    };
    for (const Case &c : cases) expect_outcome(c.command, c.event_status, c.error);
}

TEST_F(SimTrigger, AVideoLineBeyond525ConflictsWithThe525LineStandardWhicheverComesLast) {
    ASSERT_TRUE(client->send("TRIG:VID:LINE:SEL 600\r"));
    expect_outcome("TRIG:VID:FIEL:FORM:LPFR 525", 0x10, -221);
    // The refused standard is not stored: the old 625 still stands.
    EXPECT_EQ(client->query("TRIG:VID:FIEL:FORM:LPFR?"), "625\r");

    // The line number must come down from 600 first; with the two commands swapped, the standard
    // would be refused again.
    ASSERT_TRUE(client->send("TRIG:VID:LINE:SEL 525;:TRIG:VID:FIEL:FORM:LPFR 525\r"));
    expect_outcome("TRIG:VID:LINE:SEL 526", 0x10, -221);
    EXPECT_EQ(client->query("TRIG:VID:LINE:SEL?"), "525\r");
    EXPECT_EQ(client->query("TRIG:VID:FIEL:FORM:LPFR?"), "525\r");
}

// A recalled setup stores its values unchecked: a line that is no number, or no line at all,
// conflicts with no standard, and the instrument goes on answering.
TEST_F(SimTrigger, AVideoSettingLeftUnreadableByARecalledSetupConflictsWithNothing) {
    // The cast gives nullptr the same type as the strings, which the braced list of a range-based
    // for needs.
    for (const char *line : {static_cast<const char *>("many"), "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(line ? line : "no line");
        // Writes the settings directly, past the checks a command goes through, as only this way
        // can an unreadable value or a missing entry get there.
        sim.with_state([line](State &s) {
            if (line)
                s.settings["TRIG:VID:LINE:SEL"] = line;
            else
                s.settings.erase("TRIG:VID:LINE:SEL");
            s.settings.erase("TRIG:VID:FIEL:FORM:LPFR");
        });
        expect_outcome("TRIG:VID:LINE:SEL 1", 0, 0);
        expect_outcome("TRIG:VID:FIEL:FORM:LPFR 525", 0, 0);
    }
}

TEST_F(SimTrigger, KeepsTheSelectedTriggerTypeAndModeUntilReset) {
    EXPECT_EQ(client->query("INIT:CONT:NAME?"), "EDGE,1\r");
    ASSERT_TRUE(client->send("INIT:CONT:NAME PULSE,0\r"));
    // The name is kept in its short form, whichever spelling was sent.
    EXPECT_EQ(client->query("INIT:CONT:NAME?"), "PUL,0\r");
    ASSERT_TRUE(client->send("INIT:NAME event\r"));
    EXPECT_EQ(client->query("INIT:NAME?"), "EVEN\r");
    EXPECT_EQ(client->query("INIT:CONT?"), "0\r");
    ASSERT_TRUE(client->send("TRIG:SEQ3:DEL 0.25;:TRIG:SEQ1:ATRIG 1;:*RST\r"));
    // *RST came last in that message, so the delay of 0.25 and the ATRIG setting of 1 were both
    // made and then undone; the next queries read the defaults.
    EXPECT_EQ(client->query("INIT:CONT:NAME?"), "EDGE,1\r");
    EXPECT_EQ(client->query("TRIG:SEQ3:DEL?"), "1e-06\r");
    EXPECT_EQ(client->query("TRIG:SEQ:ATRIG?"), "0\r");
}

}  // namespace
}  // namespace vqd4k18::sim
