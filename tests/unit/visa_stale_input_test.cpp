// What is left of an answer after a read that stopped before its end (its count reached, or
// its time-out) is dropped when the next message is written: a late or over-long answer is not
// taken for the answer to the next query. Whole answers read in turn are never dropped.
#include "platform/visa.h"
#include "support/memory_transport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vqd4k18::test::MemorySession;

struct Line : MemorySession {
    explicit Line(const std::string &input) {
        line->input = input;
        viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r');
        viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR);
        viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
        viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20);
    }

    std::string read(ViUInt32 count, ViStatus expected) {
        unsigned char buffer[64] = {};
        ViUInt32 got = 0;
        EXPECT_EQ(viRead(vi, buffer, count, &got), expected);
        return std::string(reinterpret_cast<char *>(buffer), got);
    }

    void write(const char *text) {
        ViUInt32 written = 0;
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(text)), 2, &written), VI_SUCCESS);
    }
};

TEST(StaleInput, RestOfAnAnswerReadInPartIsDroppedByTheNextQuery) {
    Line s("GARBAGE TEXT\r");
    EXPECT_EQ(s.read(5, VI_SUCCESS_MAX_CNT), "GARBA");
    s.write("Q\r");
    s.line->input += "ANSWER\r";
    EXPECT_EQ(s.read(64, VI_SUCCESS), "ANSWER\r");
}

TEST(StaleInput, AnAnswerArrivingAfterItsTimeOutIsDroppedByTheNextQuery) {
    Line s("");
    EXPECT_EQ(s.read(64, VI_ERROR_TMO), "");
    s.line->input = "LATE\r";
    s.write("Q\r");
    s.line->input += "ANSWER\r";
    EXPECT_EQ(s.read(64, VI_SUCCESS), "ANSWER\r");
    // Only once: the answer after that is read as it comes.
    s.write("Q\r");
    s.line->input += "NEXT\r";
    EXPECT_EQ(s.read(64, VI_SUCCESS), "NEXT\r");
}

TEST(StaleInput, WholeAnswersAreKeptAcrossWrites) {
    Line s("A1\rA2\r");
    EXPECT_EQ(s.read(64, VI_SUCCESS), "A1\r");
    s.write("Q\r");
    EXPECT_EQ(s.read(64, VI_SUCCESS), "A2\r");
    // Queries written before their answers are read: nothing is dropped.
    s.line->input = "B1\rB2\r";
    s.write("Q\r");
    s.write("Q\r");
    EXPECT_EQ(s.read(64, VI_SUCCESS), "B1\r");
    EXPECT_EQ(s.read(64, VI_SUCCESS), "B2\r");
}

}  // namespace
