// The utility operations and the instrument status check, byte for byte.
#include "core/driver.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <cstring>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Checks the driver's utility calls (reset, self test, error query and message, revision, raw read
// and write, status check) against the simulator. Most tests prepare an answer or a fault, make
// the call, then compare status, outputs and bytes sent. Outputs start at values that no answer
// would give, so a failed call can be seen to leave them alone. Tests that wait for a time-out
// shorten the session's 4000 ms first.
class Utility : public ScopeTest {};

// The status of viGetAttribute is dropped: should it fail, the result is 0, which the comparisons
// with 4000 would catch.
ViUInt32 timeout_of(ViSession vi) {
    ViUInt32 value = 0;
    viGetAttribute(vi, VI_ATTR_TMO_VALUE, &value);
    return value;
}

}  // namespace

TEST_F(Utility, ResetRunsTheDefaultSetupAndLeavesBinaryFormatOff) {
    // The format must start at 1, or the 0 at the end would not show that the reset changed it.
    EXPECT_EQ(setting("FORM:DINT"), "1");
    ASSERT_EQ(vqd4k18_reset(vi), VI_SUCCESS);
    // The last line joins three commands; the colon after each semicolon starts the header at the
    // root again, as SCPI requires.
    expect_sent("\r*RST\r*CLS;:FORM INT;:FORM:DINT OFF\r");
    // Reset sends no query, so its return does not mean that the commands have been carried out.
    // The setting can be read only after the simulator has gone idle.
    sim->wait_idle(1000);
    EXPECT_EQ(setting("FORM:DINT"), "0");
}

TEST_F(Utility, SelfTestResults) {
    struct Case {
        int answer;
        const char *message;
    };
    // The answer is handed on unchanged, sign included, while the message knows two cases: 0
    // passes and anything else, here 1 and -3, is a failure.
    for (const Case &c : {Case{0, "No Error"}, Case{1, "Self test failed"}, Case{-3, "Self test failed"}}) {
        sim->with_state([&](sim::State &s) { s.self_test_result = c.answer; });
        // Drops the bytes of the pass before, so that each pass sees a single *TST?.
        clear();
        ViInt16 result = 99;
        ViChar message[VQD4K18_SELF_TEST_MESSAGE_SIZE];
        EXPECT_EQ(vqd4k18_selfTest(vi, &result, message), VI_SUCCESS);
        EXPECT_EQ(result, c.answer);
        EXPECT_STREQ(message, c.message);
        expect_sent("*TST?\r");
        EXPECT_EQ(timeout_of(vi), 4000u);
    }
}

TEST_F(Utility, SelfTestPutsItsTimeOutBackWhenTheAnswerIsUnreadable) {
    sim->set_fault(garbage());
    ViInt16 result = 99;
    ViChar message[VQD4K18_SELF_TEST_MESSAGE_SIZE] = "untouched";
    // Neither output is written until the answer has been read as a number, and the session's
    // time-out is put back on this path too.
    EXPECT_EQ(vqd4k18_selfTest(vi, &result, message), VQD4K18_ERROR_INTERPRETING_RESPONSE);
    EXPECT_EQ(result, 99);
    EXPECT_STREQ(message, "untouched");
    EXPECT_EQ(timeout_of(vi), 4000u);
}

TEST_F(Utility, ErrorQueryReadsOneEntryAtATime) {
    sim->with_state([](sim::State &s) {
        s.report(sim::Error::undefined_header);
    });
    ViInt32 code = 0;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    ASSERT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -113);
    // Only the code and the comma are taken off. An answer 0,"No error" gives code 0 and a message
    // that keeps its quotes and the closing carriage return.
    EXPECT_STREQ(message, "\"Undefined header\"\r");
    expect_sent("SYST:ERR?\r");
    ASSERT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "\"No error\"\r");
}

TEST_F(Utility, ErrorQueryAnswerWithoutCommaIsRefused) {
    // The number is readable here; the missing comma alone makes the answer invalid, and code
    // keeps its 5.
    sim->set_fault(next_answer_is("-113 Undefined header\r"));
    ViInt32 code = 5;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    EXPECT_EQ(vqd4k18_errorQuery(vi, &code, message), VQD4K18_ERROR_INTERPRETING_RESPONSE);
    EXPECT_EQ(code, 5);
}

TEST_F(Utility, ErrorMessageForVisaDriverAndUnknownCodes) {
    struct Case {
        ViStatus code;
        ViStatus result;
        const char *text;
    };
    // An unknown code still fills the text, with the code as eight hex digits, and is told apart
    // by the warning status. VISA's own parameter and identification codes get the driver's
    // wording.
    const Case cases[] = {
        {VI_ERROR_TMO, VI_SUCCESS, "Timeout expired before operation completed."},
        {VI_SUCCESS, VI_SUCCESS, "Operation completed successfully."},
        {VQD4K18_ERROR_PARAM6_INCONSISTENT, VI_SUCCESS, "ERROR: Parameter 6 is INCONSISTENT"},
        {VQD4K18_ERROR_PARAMETER9, VI_SUCCESS, "ERROR: Parameter 9 out of range"},
        {VI_ERROR_PARAMETER1, VI_SUCCESS, "ERROR: Parameter 1 out of range"},
        {VI_ERROR_FAIL_ID_QUERY, VI_SUCCESS, "ERROR: Identification query failed"},
        {0x1234, VI_WARN_UNKNOWN_STATUS, "Unknown Error 0x00001234"},
    };
    for (const Case &c : cases) {
        ViChar text[VQD4K18_ERROR_MESSAGE_SIZE];
        EXPECT_EQ(vqd4k18_errorMessage(vi, c.code, text), c.result) << std::hex << c.code;
        EXPECT_STREQ(text, c.text);
    }
    // No session is needed and nothing is sent.
    ViChar text[VQD4K18_ERROR_MESSAGE_SIZE];
    EXPECT_EQ(vqd4k18_errorMessage(VI_NULL, VQD4K18_ERROR_INSTRUMENT, text), VI_SUCCESS);
    EXPECT_STREQ(text, "ERROR: Instrument specific error");
    // Leaves time for a late byte to arrive before the log is taken as empty.
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(Utility, RevisionQuery) {
    ViChar driver[VQD4K18_DRIVER_REVISION_SIZE];
    ViChar instrument[VQD4K18_INSTRUMENT_REVISION_SIZE];
    ASSERT_EQ(vqd4k18_revisionQuery(vi, driver, instrument), VI_SUCCESS);
    EXPECT_STREQ(driver, "Rev 1.0, 07/2007,CVI 7.0");
    // The identity is passed on whole, with its carriage return. The driver's own revision needs
    // no command, so *IDN? is the only one sent.
    EXPECT_STREQ(instrument, "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0\r");
    expect_sent("*IDN?\r");
}

TEST_F(Utility, RevisionQueryWritesNothingWhenTheReadFails) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    sim->set_fault(silent());
    ViChar driver[VQD4K18_DRIVER_REVISION_SIZE] = "d";
    ViChar instrument[VQD4K18_INSTRUMENT_REVISION_SIZE] = "i";
    const auto start = std::chrono::steady_clock::now();
    // The driver's revision needs nothing from the instrument, yet it too stays unwritten when the
    // read fails.
    EXPECT_EQ(vqd4k18_revisionQuery(vi, driver, instrument), VI_ERROR_TMO);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Ten milliseconds of slack are allowed under the 150 ms set above; the upper bound would
    // catch a read that still waited the session's usual 4000 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(140));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    EXPECT_STREQ(driver, "d");
    EXPECT_STREQ(instrument, "i");
}

TEST_F(Utility, RawWriteSendsTheTextAsItIsAndRawReadTakes512BytesAtATime) {
    ASSERT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>("*IDN?\r")), VI_SUCCESS);
    expect_sent("*IDN?\r");
    ViChar buffer[600];
    ViInt32 count = -1;
    // The 10 does not limit the read: all 40 bytes of the identity arrive. The buffer must
    // therefore have room for 512 bytes, whatever number is passed.
    ASSERT_EQ(vqd4k18_readInstrData(vi, 10, buffer, &count), VI_SUCCESS);
    const std::string identity = "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0\r";
    ASSERT_EQ(count, static_cast<ViInt32>(identity.size()));
    // Built from the count, so the check does not depend on a terminating null in the buffer.
    EXPECT_EQ(std::string(buffer, count), identity);

    clear();
    // The percent signs must arrive as written, which they would not if the text were used as a
    // format string.
    ASSERT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>("100%s %d\r")), VI_SUCCESS);
    expect_sent("100%s %d\r");

    // An answer of 700 bytes comes as 512 and then the rest.
    const std::string long_answer = std::string(699, 'x') + "\r";
    sim->set_fault(next_answer_is(long_answer));
    ASSERT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>("*IDN?\r")), VI_SUCCESS);
    // Compared with GE because VISA reports a read that stopped at its byte limit with a positive
    // success code, not with VI_SUCCESS.
    ASSERT_GE(vqd4k18_readInstrData(vi, 10, buffer, &count), VI_SUCCESS);
    EXPECT_EQ(count, 512);
    ASSERT_GE(vqd4k18_readInstrData(vi, 10, buffer, &count), VI_SUCCESS);
    // 700 - 512 = 188, so the carriage return that ends the answer is at index 187.
    EXPECT_EQ(count, 188);
    EXPECT_EQ(buffer[187], '\r');
}

TEST_F(Utility, SilentInstrumentTimesOutAfterTheSessionTimeOut) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 250), VI_SUCCESS);
    sim->set_fault(silent());
    ViChar buffer[512];
    ViInt32 count = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vqd4k18_readInstrData(vi, 512, buffer, &count), VI_ERROR_TMO);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Unlike the outputs of the calls above, the count is written on failure too: it goes from -1
    // to 0.
    EXPECT_EQ(count, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(240));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(Utility, StatusCheckTurnsExecutionAndCommandErrorsIntoInstrumentError) {
    struct Case {
        const char *answer;
        ViStatus result;
    };
    // Only the bits 16 and 32 count, alone or together as 48. The others pass, even 8, the
    // device-dependent error bit of IEEE 488.2. A signed +0 is read as a number; text without one
    // is an unreadable answer.
    const Case cases[] = {
        {"0\r", VI_SUCCESS},          {"16\r", VQD4K18_ERROR_INSTRUMENT}, {"32\r", VQD4K18_ERROR_INSTRUMENT},
        {"48\r", VQD4K18_ERROR_INSTRUMENT}, {"1\r", VI_SUCCESS},       {"4\r", VI_SUCCESS},
        {"8\r", VI_SUCCESS},          {"64\r", VI_SUCCESS},              {"128\r", VI_SUCCESS},
        {"+0\r", VI_SUCCESS},         {"none\r", VQD4K18_ERROR_INTERPRETING_RESPONSE},
    };
    for (const Case &c : cases) {
        sim->set_fault(next_answer_is(c.answer));
        EXPECT_EQ(vqd4k18_instrStatus(vi), c.result) << c.answer;
    }
    clear();
    EXPECT_EQ(vqd4k18_instrStatus(vi), VI_SUCCESS);
    expect_sent("*ESR?\r");
    // An unknown command sets the command-error bit, which the next check reports once.
    ASSERT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>("BOGUS:CMD 1\r")), VI_SUCCESS);
    EXPECT_EQ(vqd4k18_instrStatus(vi), VQD4K18_ERROR_INSTRUMENT);
    // Reading the event status register clears it, so the second check finds 0.
    EXPECT_EQ(vqd4k18_instrStatus(vi), VI_SUCCESS);
}

TEST_F(Utility, StatusCheckTimeOutIsTheReadStatus) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    sim->set_fault(silent());
    // A missing answer keeps the status of the read and is not reported as an unreadable one.
    EXPECT_EQ(vqd4k18_instrStatus(vi), VI_ERROR_TMO);
}
