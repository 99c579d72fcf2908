// The simulator's commands, status reporting and settings, over its pseudo-terminal.
#include "support/sim_fixture.h"
#include "support/sim_test_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vqd4k18::sim {
namespace {

using test::SimulatorTest;

// Sends command text through a pseudo-terminal client and checks the answers, the event status
// register, the error queue and the stored settings. The constructor adds the TEST: rows, so
// generic parsing and validation can be tried on headers made for the purpose. Text sent without a
// query gives no sign that it has run, so tests ask a query before they look into the state
// directly. The register starts with its power-on bit set, so tests that expect an exact value
// clear it first or count it in.
class SimCommands : public SimulatorTest {
protected:
    SimCommands() : SimulatorTest(test::with_test_rows()) {}

    // The key is the stored short spelling with its number, such as TEST:STAT2, whatever spelling
    // the command used. The lambda returns by value, so the caller holds a copy and no reference
    // into the state outlives with_state.
    std::string setting(const std::string &key) {
        return sim.with_state([&](State &s) { return s.settings.at(key); });
    }
};

TEST_F(SimCommands, AnswersItsIdentityWhichTestsCanChange) {
    // The probe of the port search: a bare carriage return first, one answer only.
    ASSERT_TRUE(client->send("\r*IDN?\r"));
    EXPECT_EQ(client->read_answer(), "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0\r");
    // The bare carriage return is an empty message and must not produce an answer of its own.
    EXPECT_EQ(client->read_for(30), "");

    sim.with_state([](State &s) { s.identity = "VQD4k18,MODEL-2,42,2.1"; });
    EXPECT_EQ(client->query("*idn?"), "VQD4k18,MODEL-2,42,2.1\r");
}

TEST_F(SimCommands, EventStatusReportsPowerOnOnceAndClearsWhenRead) {
    // 128 is the power-on bit, still set because nothing has read or cleared the register. Reading
    // clears it, so the second query gives 0.
    EXPECT_EQ(client->query("*ESR?"), "128\r");
    EXPECT_EQ(client->query("*ESR?"), "0\r");
}

// event_status is the whole register after the command, not a mask, so an extra bit fails the
// case. An error of 0 means the queue must be empty.
struct StatusCase {
    const char *command;
    int event_status;
    int error;
};

TEST_F(SimCommands, SetsTheEventStatusBitAndQueuesTheErrorOfEachFault) {
    // 0x20 marks a command error, 0x10 an execution error and 0x01 operation complete. FORMA is
    // refused because it is neither the short FORM nor the long FORMAT; an unknown keyword such as
    // REAL has a valid form and so counts as an execution error.
    const StatusCase cases[] = {
        {"FOO", 0x20, -113},
        {"*IDN", 0x20, -113},  // a query-only header as a command
        {"*CLS?", 0x20, -113},
        {"FORMA:DINT 1", 0x20, -113},
        {"FORM:DINT1 1", 0x20, -113},
        {"*IDN? 1", 0x20, -108},
        {"FORM:DINT", 0x20, -109},
        {"X 1,,2", 0x20, -102},
        {"X #3ab", 0x20, -161},
        {"FORM REAL", 0x10, -224},
        {"FORM:DINT 2", 0x10, -224},
        {"FORM \"INT\"", 0x20, -104},
        {"FORM INT", 0, 0},
        {"*OPC", 0x01, 0},
    };
    for (const StatusCase &c : cases) {
        // *CLS drops the power-on bit and whatever the previous case left, so each case is judged
        // alone.
        ASSERT_TRUE(client->send("*CLS\r" + std::string(c.command) + "\r"));
        EXPECT_EQ(client->query("*ESR?"), std::to_string(c.event_status) + "\r") << c.command;
        EXPECT_EQ(next_error_code(), c.error) << c.command;
        // The call above took one entry out; an empty queue now proves that a fault queues exactly
        // one error.
        EXPECT_EQ(client->query("SYST:ERR?"), "0,\"No error\"\r") << c.command;
    }
}

TEST_F(SimCommands, ErrorQueueKeepsOrderAndMarksOverflow) {
    // Three faults in one message: a refused command does not stop those after it. The colons
    // return to the root, so FORM is looked up there each time.
    ASSERT_TRUE(client->send("*CLS\rFOO;:FORM REAL;:FORM:DINT\r"));
    EXPECT_EQ(client->query("SYST:ERR?"), "-113,\"Undefined header\"\r");
    EXPECT_EQ(client->query("SYSTEM:ERROR:NEXT?"), "-224,\"Illegal parameter value\"\r");
    EXPECT_EQ(client->query("syst:err?"), "-109,\"Missing parameter\"\r");
    EXPECT_EQ(client->query("SYST:ERR?"), "0,\"No error\"\r");
    // Three errors but two bits: -113 and -109 both set 0x20, while -224 sets 0x10, giving 48.
    EXPECT_EQ(client->query("*ESR?"), std::to_string(0x20 | 0x10) + "\r");

    std::string many;
    for (std::size_t i = 0; i < State::error_queue_capacity + 4; ++i) many += "FOO\r";
    ASSERT_TRUE(client->send(many));
    // With capacity N, N+4 faults leave N-1 entries of -113, and the last place holds -350 for the
    // overflow. The oldest errors survive and the later ones are lost.
    for (std::size_t i = 0; i + 1 < State::error_queue_capacity; ++i) EXPECT_EQ(next_error_code(), -113) << i;
    EXPECT_EQ(next_error_code(), -350);
    EXPECT_EQ(next_error_code(), 0);
    // The overflow itself sets 0x08 beside the 0x20 of the undefined headers, giving 40. The
    // register was emptied by the read before the flood.
    EXPECT_EQ(client->query("*ESR?"), std::to_string(0x20 | 0x08) + "\r");
}

TEST_F(SimCommands, ClearStatusEmptiesRegisterAndQueue) {
    ASSERT_TRUE(client->send("FOO\rFORM REAL\r*CLS\r"));
    EXPECT_EQ(client->query("*ESR?"), "0\r");
    EXPECT_EQ(next_error_code(), 0);
}

TEST_F(SimCommands, ResetRestoresSettingsButNotStatus) {
    // FOO comes before *RST, so its error is already pending when the reset runs. A reset that
    // cleared status would give 0 below instead of 32 and -113.
    ASSERT_TRUE(client->send("*CLS\rFORM:DINT 1\rTEST:STAT2 ON\rFOO\r*RST\r"));
    EXPECT_EQ(client->query("FORM:DINT?"), "0\r");
    EXPECT_EQ(setting("TEST:STAT2"), "0");
    EXPECT_EQ(client->query("*ESR?"), "32\r");
    EXPECT_EQ(next_error_code(), -113);
}

TEST_F(SimCommands, SelfTestAndOperationComplete) {
    EXPECT_EQ(client->query("*TST?"), "0\r");
    // The result is handed out as it stands, sign included.
    sim.with_state([](State &s) { s.self_test_result = -3; });
    EXPECT_EQ(client->query("*TST?"), "-3\r");
    EXPECT_EQ(client->query("*OPC?"), "1\r");
}

TEST_F(SimCommands, KeepsTheDataFormatTheDriverSets) {
    // Default setup, then what the session opening adds.
    ASSERT_TRUE(client->send("*CLS;:FORM INT;:FORM:DINT OFF\r"));
    EXPECT_EQ(client->query("FORM:DINT?"), "0\r");
    // FORM INT is a root header and leaves the path at the root, so the FORM:DINT after it needs
    // no leading colon. After FORM:DATA it would be looked up under FORM.
    ASSERT_TRUE(client->send("FORM INT;FORM:DINT 1\r"));
    EXPECT_EQ(client->query("FORM?"), "INT\r");
    EXPECT_EQ(client->query("FORMAT:DATA?"), "INT\r");
    EXPECT_EQ(setting("FORM:DATA"), "INT");
    EXPECT_EQ(setting("FORM:DINT"), "1");
    ASSERT_TRUE(client->send("form:dint off\rFORMAT:DATA INTEGER\r"));
    // Zero shows that no command since the *CLS was refused, and the answer also means both lines
    // have run before the setting is read.
    EXPECT_EQ(client->query("*ESR?"), "0\r");
    EXPECT_EQ(setting("FORM:DINT"), "0");
}

TEST_F(SimCommands, FollowsThePathRulesOverTheLine) {
    // After FORM:DATA the path is FORM, so DINT is FORM:DINT; ':' goes back to the root.
    ASSERT_TRUE(client->send("*CLS\rFORM:DATA INT;DINT 1\r"));
    EXPECT_EQ(next_error_code(), 0);
    EXPECT_EQ(setting("FORM:DINT"), "1");
    ASSERT_TRUE(client->send("FORM:DATA INT;:DINT 0\r"));
    EXPECT_EQ(next_error_code(), -113);
    // The refused root-level DINT must not have touched FORM:DINT, so the 1 from the line before
    // stays.
    EXPECT_EQ(setting("FORM:DINT"), "1");
}

TEST_F(SimCommands, JoinsTheAnswersOfAMessageIntoOneEndedOnce) {
    // The first answer holds the power-on 128, so this must be the first read of the register in
    // the test.
    ASSERT_TRUE(client->send("*ESR?;*TST?;FORM?\r"));
    EXPECT_EQ(client->read_answer(), "128;0;INT\r");
    EXPECT_EQ(client->query("*IDN?;*ESR?"), "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0;0\r");
    // Commands between the queries add nothing; a message without queries gets no answer.
    EXPECT_EQ(client->query("*TST?;*CLS;FORM:DINT 1;DINT?"), "0;1\r");
    ASSERT_TRUE(client->send("*CLS;FORM:DINT 0\r"));
    EXPECT_EQ(client->query("FORM:DINT?"), "0\r");
    // A block ends itself: the next answer follows its trailer after the separator.
    ASSERT_TRUE(client->send("MMEM:DATA \"A.TXT\",#13abc\r"));
    ASSERT_TRUE(client->send("MMEM:DATA? \"A.TXT\";*OPC?\r"));
    // Eleven bytes: six of block (#, one length digit, length 3, abc), two of trailer, then ";1"
    // and the carriage return. Reading up to a carriage return would stop inside the trailer.
    EXPECT_EQ(client->read_bytes(11), "#13abc\r\n;1\r");
}

TEST_F(SimCommands, ALineFeedEndsAMessageAsACarriageReturnDoesAndCrLfEndsOne) {
    // The \r\n pairs and the lone \r must not add answers or errors. Four answers are due: 0, 0;1,
    // 0 and 32; the refused DINT? gives none.
    ASSERT_TRUE(client->send("*CLS\n*TST?\n*TST?;*OPC?\r\n*TST?\n\r:FORM:DINT 1\nDINT?\r\n\r\n*ESR?\n"));
    EXPECT_EQ(client->read_answer(), "0\r");
    EXPECT_EQ(client->read_answer(), "0;1\r");
    EXPECT_EQ(client->read_answer(), "0\r");
    // The path starts again at the root after a line feed: DINT alone is no header.
    EXPECT_EQ(client->read_answer(), "32\r");
    EXPECT_EQ(next_error_code(), -113);
    EXPECT_EQ(next_error_code(), 0);
}

TEST_F(SimCommands, ServesTheStatusAndEnableRegistersOfIeee4882) {
    struct Case {
        const char *message;
        const char *answer;
    };
    // Rows run in order and the registers carry over. FOO queues an error, so the status byte is
    // 4; enabling event bit 32 makes it 36, and enabling that summary adds 64 for 100. *ESE 35.6
    // rounds to 36, *SRE 255 loses 64 and reads 191, and a refused *ESE 256 leaves the earlier 0.
    const Case cases[] = {
        {"*CLS;*STB?", "0"},
        {"*ESE?;*SRE?", "0;0"},
        {"*ESE 36;*ESE?", "36"},
        {"*ESE 35.6;*ESE?", "36"},
        {"*SRE 255;*SRE?", "191"},  // bit 6 is ignored
        {"*RST;*ESE?;*SRE?", "36;191"},
        {"*ESE 0;*SRE 0;*ESE 256;*ESR?;*SRE ON;*ESR?;*ESE?", "16;32;0"},
        {"*CLS;*WAI;*OPC;*OPC?;*ESR?", "1;1"},
        // Status byte: error queue (4), event summary (32), master summary (64), message
        // available (16) while an answer waits.
        {"*CLS;FOO;*STB?", "4"},
        {"*ESE 32;*STB?", "36"},
        {"*SRE 32;*STB?", "100"},
        {"*SRE 4;*CLS;*STB?", "0"},
        {"*TST?;*STB?", "0;16"},
        {"*ESE 0;*SRE 0;*WAI 1;*ESR?;*CLS", "32"},
    };
    for (const Case &c : cases) EXPECT_EQ(client->query(c.message), std::string(c.answer) + "\r") << c.message;
}

TEST_F(SimCommands, PassesABlockHoldingCarriageReturnsAndSemicolonsIntact) {
    // The bytes include both characters that end or split a message, plus an unpaired quote and a
    // comma. They must be taken by count, not searched for.
    const std::string data = "ab\rc;d\r\"ef,gh";
    ASSERT_EQ(data.size(), 13u);
    ASSERT_TRUE(client->send("TEST:BLOC \"A;B.TXT\",#213" + data + "\r*ESR?\r"));
    // Only the power-on bit: had any part of the block been read as a command, 32 would be added.
    EXPECT_EQ(client->read_answer(), "128\r");
    EXPECT_EQ(setting("TEST:NAME"), "A;B.TXT");
    EXPECT_EQ(setting("TEST:BLOCK"), data);

    // Answered as '#', digit count, length, data, then the trailer the handler chose.
    ASSERT_TRUE(client->send("TEST:BLOC?\r"));
    // Four bytes of block header, thirteen of data and five of trailer, so this count depends on
    // the length of kBlockTrailer.
    EXPECT_EQ(client->read_bytes(4 + 13 + 5), "#213" + data + test::kBlockTrailer);
    EXPECT_EQ(client->read_for(30), "");
}

TEST_F(SimCommands, PassesHeaderSuffixesToTheHandler) {
    // A missing number reaches the handler as 1, and each level of the header has its own.
    EXPECT_EQ(client->query("TEST:CURS:VOLT?"), "1,1\r");
    EXPECT_EQ(client->query("TEST:CURS1:VOLT2?"), "1,2\r");
    EXPECT_EQ(client->query("test:cursor12:voltage?"), "12,1\r");
}

// For a refused command, value is what *RST leaves, which proves the refusal stored nothing.
struct PropertyCase {
    const char *command;
    const char *key;
    const char *value;  // after the command
    int error;
};

TEST_F(SimCommands, PropertyRowsValidateStoreAndAnswer) {
    // Keywords are stored in one spelling: pulse becomes PUL and 800MV becomes 800mV, but PULS is
    // neither form and is refused. COUN takes 10 and refuses 11, and refuses 2.5 instead of
    // rounding it. STAT without a number means STAT1.
    const PropertyCase cases[] = {
        {"TEST:KEYW PUL", "TEST:KEYW", "PUL", 0},
        {"test:keyword pulse", "TEST:KEYW", "PUL", 0},
        {"TEST:KEYW 800MV", "TEST:KEYW", "800mV", 0},
        {"TEST:KEYW PULS", "TEST:KEYW", "EDGE", -224},
        {"TEST:KEYW \"EDGE\"", "TEST:KEYW", "EDGE", -104},
        {"TEST:KEYW", "TEST:KEYW", "EDGE", -109},
        {"TEST:KEYW EDGE,PUL", "TEST:KEYW", "EDGE", -108},
        {"TEST:STAT2 ON", "TEST:STAT2", "1", 0},
        {"TEST:STAT 1", "TEST:STAT1", "1", 0},
        {"TEST:STAT3 1", "TEST:STAT2", "0", -114},
        {"TEST:COUN 10", "TEST:COUN", "10", 0},
        {"TEST:COUN +0", "TEST:COUN", "0", 0},
        {"TEST:COUN 11", "TEST:COUN", "5", -222},
        {"TEST:COUN 2.5", "TEST:COUN", "5", -222},
        {"TEST:COUN abc", "TEST:COUN", "5", -104},
        {"TEST:LEV -1", "TEST:LEV", "-1", 0},
        {"TEST:LEV 2.5E-1", "TEST:LEV", "0.25", 0},
        {"TEST:LEV 1.01", "TEST:LEV", "0.5", -222},
        {"TEST:LEV 1V", "TEST:LEV", "0.5", -104},
    };
    for (const PropertyCase &c : cases) {
        // *RST puts back the defaults EDGE, 0, 5 and 0.5 and *CLS empties the queue, so rows do
        // not depend on their order.
        ASSERT_TRUE(client->send("*RST;*CLS\r" + std::string(c.command) + "\r"));
        EXPECT_EQ(next_error_code(), c.error) << c.command;
        EXPECT_EQ(setting(c.key), c.value) << c.command;
        EXPECT_EQ(client->query(std::string(c.key) + "?"), std::string(c.value) + "\r") << c.command;
    }
}

TEST_F(SimCommands, RecordsEveryByteAndEveryCommand) {
    const std::string session = "\r*IDN?\r*CLS;:FORM INT;:FORM:DINT OFF\rFORM INT;FORM:DINT 1\r*ESR?\r";
    ASSERT_TRUE(client->send(session));
    // send can return before the simulator has read the bytes, so the record is compared only once
    // the full count has arrived.
    ASSERT_TRUE(sim.wait_for_bytes(session.size(), 2000));
    EXPECT_EQ(sim.received(), session);
    // The command list leaves out the empty first message and the leading colons, while the byte
    // record keeps both.
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"*IDN?", "*CLS", "FORM INT", "FORM:DINT OFF", "FORM INT",
                                                         "FORM:DINT 1", "*ESR?"}));
    sim.clear_received();
    EXPECT_EQ(sim.received(), "");
    EXPECT_TRUE(sim.commands().empty());
}

}  // namespace
}  // namespace vqd4k18::sim
