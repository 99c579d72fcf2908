// Which client messages hold a query, and where their content ends, so that the gateway reads an
// answer exactly when one comes and sends the instrument its own terminator.
#include "gateway/program_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vqd4k18::gateway::scan_program_message;

struct Case {
    std::string message;
    bool query;
    std::string content;
};

TEST(GatewayProgramMessage, FindsQueriesOutsideStringsAndBlocks) {
    const Case cases[] = {
        {"*IDN?\n", true, "*IDN?"},
        {"*IDN?", true, "*IDN?"},
        {"*RST;*OPC?\r\n", true, "*RST;*OPC?"},
        {"CHAN1:RANG 4\r", false, "CHAN1:RANG 4"},
        {"HCOP:FILE \"A?.BMP\"\n", false, "HCOP:FILE \"A?.BMP\""},
        {"HCOP:FILE 'it''s?'\n", false, "HCOP:FILE 'it''s?'"},
        // A block's data may hold '?', quotes and line ends, at its very end too.
        {std::string("SYST:SET #14?\"\r\n"), false, std::string("SYST:SET #14?\"\r\n")},
        {std::string("MMEM:DATA \"A.TXT\",#13a?\r\n"), false, std::string("MMEM:DATA \"A.TXT\",#13a?\r")},
        {"MMEM:DATA \"A.TXT\",#0data?\n", false, "MMEM:DATA \"A.TXT\",#0data?\n"},
        // A block that announces more than the message holds runs to its end.
        {"SYST:SET #19ab?\n", false, "SYST:SET #19ab?\n"},
        // A '#' that starts no block is an ordinary character.
        {"DISP:COL #H1F;*ESE?\n", true, "DISP:COL #H1F;*ESE?"},
        {"\r\n", false, ""},
    };
    for (const Case &c : cases) {
        const auto scanned = scan_program_message(c.message);
        EXPECT_EQ(scanned.query, c.query) << c.message;
        EXPECT_EQ(std::string(scanned.content), c.content) << c.message;
    }
}

TEST(GatewayProgramMessage, KnowsAnErrorQueueQueryInEachOfItsForms) {
    using vqd4k18::gateway::clears_status;
    using vqd4k18::gateway::is_error_queue_query;
    for (const char *query : {"SYST:ERR?", ":SYST:ERR?", "syst:err?", "SYSTem:ERRor?", "SYSTEM:ERROR:NEXT?",
                              ":syst:err:next?", "SYST:ERR? "})
        EXPECT_TRUE(is_error_queue_query(query)) << query;
    for (const char *other : {"SYST:ERR", "SYST:ERR:COUN?", "SYST:ERR?;*IDN?", "SYS:ERR?", "SYST:ERRO?", "*ESR?",
                              "SYST:ERR:NEXT:X?", "SYST?", ""})
        EXPECT_FALSE(is_error_queue_query(other)) << other;
    EXPECT_TRUE(clears_status("*cls"));
    EXPECT_TRUE(clears_status("*RST;*CLS;*ESE 4"));
    EXPECT_FALSE(clears_status("*CL"));
    EXPECT_FALSE(clears_status("*ESR?"));
}

}  // namespace
