// The range checks: inclusive bounds, NaN outside every range.
#include "core/driver.h"
#include "core/status_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Probes the range checks at and just beyond their bounds, where true means the value is refused,
// and then compares the status table entry by entry with a list written out here. The two tests
// share no state. Adding, removing or moving a table entry means changing that list in the same
// way.
TEST(RangeChecks, BoundsAreInclusiveAndNanIsOutside) {
    EXPECT_FALSE(vqd4k18_invalidViBooleanRange(0));
    EXPECT_FALSE(vqd4k18_invalidViBooleanRange(1));
    EXPECT_TRUE(vqd4k18_invalidViBooleanRange(2));
    // The type is an unsigned 16-bit number, so this is its largest value, and it is no more a
    // boolean than 2 is.
    EXPECT_TRUE(vqd4k18_invalidViBooleanRange(65535));

    EXPECT_FALSE(vqd4k18_invalidViInt16Range(0, 0, 34));
    EXPECT_FALSE(vqd4k18_invalidViInt16Range(34, 0, 34));
    EXPECT_TRUE(vqd4k18_invalidViInt16Range(-1, 0, 34));
    EXPECT_TRUE(vqd4k18_invalidViInt16Range(35, 0, 34));
    EXPECT_TRUE(vqd4k18_invalidViInt32Range(16385, 3, 16384));
    EXPECT_FALSE(vqd4k18_invalidViInt32Range(3, 3, 16384));
    EXPECT_TRUE(vqd4k18_invalidViUInt16Range(0, 1, 4));
    EXPECT_TRUE(vqd4k18_invalidViUInt32Range(5, 1, 4));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both NaN < -800 and NaN > 800 are false, so a check made only of those two comparisons would
    // let NaN through.
    EXPECT_TRUE(vqd4k18_invalidViReal64Range(nan, -800.0, 800.0));
    EXPECT_TRUE(vqd4k18_invalidViReal64Range(inf, -800.0, 800.0));
    EXPECT_TRUE(vqd4k18_invalidViReal64Range(-inf, -800.0, 800.0));
    EXPECT_FALSE(vqd4k18_invalidViReal64Range(-800.0, -800.0, 800.0));
    EXPECT_FALSE(vqd4k18_invalidViReal64Range(800.0, -800.0, 800.0));
    EXPECT_TRUE(vqd4k18_invalidViReal64Range(800.5, -800.0, 800.0));
    EXPECT_TRUE(vqd4k18_invalidViReal32Range(std::nanf(""), 0.0f, 1.0f));
}

TEST(StatusTable, HoldsTheDriverCodesInTheirSearchOrder) {
    const ViStatus order[] = {
        VI_ERROR_PARAMETER1, VI_ERROR_PARAMETER2, VI_ERROR_PARAMETER3, VI_ERROR_PARAMETER4,
        VI_ERROR_PARAMETER5, VI_ERROR_PARAMETER6, VI_ERROR_PARAMETER7, VI_ERROR_PARAMETER8,
        VQD4K18_ERROR_PARAMETER9, VI_ERROR_FAIL_ID_QUERY, VQD4K18_ERROR_FILE_OPEN, VQD4K18_ERROR_FILE_WRITE,
        VQD4K18_ERROR_INTERPRETING_RESPONSE, VQD4K18_ERROR_INSTRUMENT, VQD4K18_ERROR_PARAM3_INCONSISTENT,
        VQD4K18_ERROR_PARAM5_INCONSISTENT, VQD4K18_ERROR_PARAM6_INCONSISTENT, VQD4K18_ERROR_PARAM7_INCONSISTENT,
        VQD4K18_ERROR_SELF_TEST, VQD4K18_ERROR_CHANNEL_NOT_ACTIVE, VQD4K18_ERROR_NO_CHANNEL_ENABLED,
        VQD4K18_ERROR_FILE_NOT_AVAILABLE, VQD4K18_ERROR_FILENAME_USED, VQD4K18_ERROR_FILE_CONTENT_INVALID,
    };
    std::size_t i = 0;
    // The table ends at the entry whose message is null, so it carries no separate length.
    for (; vqd4k18::kStatusTable[i].message; ++i) {
        // Stops the test before order is read past its end when the table has grown.
        ASSERT_LT(i, std::size(order));
        EXPECT_EQ(vqd4k18::kStatusTable[i].code, order[i]) << i;
    }
    // Catches the opposite case, a table that ends early and would pass the loop with entries
    // missing.
    EXPECT_EQ(i, std::size(order));
    // The status type is signed and this code has its top bit set, so it is compared as unsigned.
    EXPECT_EQ(static_cast<unsigned>(VQD4K18_ERROR_PARAMETER9), 0xBFFC0809u);
    EXPECT_STREQ(vqd4k18::status_message(VQD4K18_ERROR_PARAM6_INCONSISTENT), "ERROR: Parameter 6 is INCONSISTENT");
    // A code that is not in the table gives a null pointer, which callers must check before using
    // it as text.
    EXPECT_EQ(vqd4k18::status_message(0x1234), nullptr);
}
