// The run-time helpers: bounded formatting, number scanning, pattern search, path names and files.
#include "platform/atomic_file.h"
#include "platform/runtime.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

using namespace vqd4k18;

TEST(Format, RefusesTextThatDoesNotFitInsteadOfTruncating) {
    char buffer[8];
    // 99 is a value that no result here can have, so the check of 7 proves that the length was
    // written.
    std::size_t len = 99;
    EXPECT_TRUE(rt::format(buffer, sizeof buffer, &len, "%s", "1234567"));
    EXPECT_EQ(len, 7u);
    EXPECT_STREQ(buffer, "1234567");
    // Eight characters need nine bytes with the terminator. The buffer is left as an empty string
    // and not with the first seven characters.
    EXPECT_FALSE(rt::format(buffer, sizeof buffer, &len, "%s", "12345678"));
    EXPECT_STREQ(buffer, "");
}

TEST(Scan, IntegersSkipSpacesAndReadSignAndDigits) {
    struct Case {
        const char *text;
        bool ok;
        std::int32_t value;
        std::size_t consumed;
    };
    // The consumed count includes leading spaces: "  48\r" takes 4. 4294967297 is 2^32 + 1 and
    // comes back as 1 with its ten digits consumed, so a number too large is not refused.
    const Case cases[] = {
        {"0\r", true, 0, 1},         {"  48\r", true, 48, 4},  {"-5,\"x\"", true, -5, 2},
        {"+7", true, 7, 2},          {"abc", false, 0, 0},     {"", false, 0, 0},
        {"-", false, 0, 0},          {"\t12x", true, 12, 3},   {"4294967297", true, 1, 10},
    };
    for (const Case &c : cases) {
        // On failure the caller's value must stay untouched, which 12345 shows.
        std::int32_t value = 12345;
        std::size_t consumed = 0;
        const bool ok = rt::scan_int(c.text, std::strlen(c.text), &value, &consumed);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
        if (c.ok) {
            EXPECT_EQ(consumed, c.consumed) << c.text;
        }
    }
}

TEST(Scan, RealsInDecimalAndExponentialFormOnly) {
    struct Case {
        const char *text;
        bool ok;
        double value;
    };
    // Reading stops at the first character that does not fit: "1e" gives 1 because no digit
    // follows the e, and "0x10" gives 0. strtod would accept inf, nan and hexadecimal, so the text
    // cannot simply be passed to it.
    const Case cases[] = {
        {"1000\n", true, 1000.0}, {" -2.5e-3", true, -2.5e-3}, {".5", true, 0.5},     {"5.", true, 5.0},
        {"1E+2V", true, 100.0},   {"1e", true, 1.0},          {"inf", false, 0},     {"nan", false, 0},
        {"0x10", true, 0.0},      {"", false, 0},             {"-.", false, 0},      {"9.9E37", true, 9.9e37},
        // Beyond a double: infinite, or zero below its smallest.
        {"1e999", true, std::numeric_limits<double>::infinity()},
        {"-1E+999", true, -std::numeric_limits<double>::infinity()},
        {"1e-999", true, 0.0},    {"+2.5", true, 2.5},
    };
    for (const Case &c : cases) {
        double value = -1.0;
        EXPECT_EQ(rt::scan_real(c.text, std::strlen(c.text), &value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : -1.0) << c.text;
    }
}

TEST(Scan, RealOf128CharactersRefusedRatherThanReadInPart) {
    // 127 characters is the longest number accepted. One more must fail as a whole, since a number
    // cut short would be a different value.
    const std::string longest(127, '3'), too_long(128, '3');
    double value = -1.0;
    EXPECT_TRUE(rt::scan_real(longest.data(), longest.size(), &value));
    EXPECT_DOUBLE_EQ(value, std::strtod(longest.c_str(), nullptr));
    value = -1.0;
    EXPECT_FALSE(rt::scan_real(too_long.data(), too_long.size(), &value));
    EXPECT_EQ(value, -1.0);
}

TEST(Scan, StopsAtTheWindowAndAtNul) {
    double value = 0;
    // The text goes on after the window, and the digits beyond the 2 characters allowed must not
    // be read.
    EXPECT_TRUE(rt::scan_real("12345", 2, &value));
    EXPECT_EQ(value, 12.0);
    const char with_nul[] = {'7', '\0', '9'};
    std::int32_t n = 0;
    EXPECT_TRUE(rt::scan_int(with_nul, sizeof with_nul, &n));
    EXPECT_EQ(n, 7);
}

TEST(FindPattern, CaseWindowDirectionAndNul) {
    const auto *text = reinterpret_cast<const unsigned char *>("xxvqd4K18 and VQD4k18\0VQD4k18");
    // 30 counts the NUL at offset 21 and the literal's own terminator. The pattern stands at 2 in
    // other case, and at 14 and 22 exactly.
    const std::size_t len = 30;
    EXPECT_EQ(rt::find_pattern(text, len, "VQD4k18", false), 14);
    EXPECT_EQ(rt::find_pattern(text, len, "VQD4k18", true), 2);
    // The flags after the pattern are: ignore case, search from the end, stop at a NUL. From the
    // end the match at 22 is found; with the stop, the text ends at 21 and 14 is the last.
    EXPECT_EQ(rt::find_pattern(text, len, "VQD4k18", false, true), 22);
    EXPECT_EQ(rt::find_pattern(text, len, "VQD4k18", false, true, true), 14);
    // The match at 2 ends with offset 8, so a window of 8 bytes cuts it and one of 9 holds it.
    EXPECT_EQ(rt::find_pattern(text, 8, "VQD4k18", true), -1);
    EXPECT_EQ(rt::find_pattern(text, 9, "VQD4k18", true), 2);
    EXPECT_EQ(rt::find_pattern(text, 0, "x", true), -1);
}

TEST(PathNamePart, TakesTheTextAfterTheLastSeparator) {
    EXPECT_STREQ(rt::path_name_part("c:\\dir\\ab.trc"), "ab.trc");
    EXPECT_STREQ(rt::path_name_part("/tmp/x/T1.TRC"), "T1.TRC");
    EXPECT_STREQ(rt::path_name_part("A.TRC"), "A.TRC");
    // With nothing after the separator the result is an empty string, not a null pointer.
    EXPECT_STREQ(rt::path_name_part("dir/"), "");
}

class Files : public ::testing::Test {
protected:
    // Counts what is in the folder, which exposes a temporary file left behind by a write.
    std::size_t entries() const { return folder.names().size(); }
    vqd4k18::test::TemporaryFolder folder;
    // Must stay declared after folder: members are initialised in declaration order, and this one
    // reads the folder's path.
    const std::filesystem::path dir_{folder.path()};
};

TEST_F(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const std::string path = (dir_ / "out.bin").string();
    // The zero and the carriage return would be lost or changed by a writer that treated the bytes
    // as text.
    const unsigned char first[] = {'#', '1', '3', 0, '\r', 'z'};
    ASSERT_TRUE(rt::write_file_atomic(path.c_str(), first, sizeof first));
    const unsigned char second[] = {'a', 'b'};
    ASSERT_TRUE(rt::write_file_atomic(path.c_str(), second, sizeof second));
    std::uint64_t size = 0;
    ASSERT_TRUE(rt::file_size(path.c_str(), &size));
    // The second content is shorter than the first, so a size of 2 shows that no tail of the old
    // file remains.
    EXPECT_EQ(size, 2u);
    unsigned char back[8];
    std::size_t got = 0;
    ASSERT_TRUE(rt::read_file_prefix(path.c_str(), back, sizeof back, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::memcmp(back, second, 2), 0);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, FailedAtomicWriteKeepsTheDestination) {
    const std::string path = (dir_ / "keep.bin").string();
    { std::ofstream(path) << "old"; }
    // A destination that is a directory cannot be replaced by a file.
    const std::string blocked = (dir_ / "sub").string();
    std::filesystem::create_directory(blocked);
    const unsigned char data[] = {1, 2, 3};
    EXPECT_FALSE(rt::write_file_atomic(blocked.c_str(), data, sizeof data));
    EXPECT_FALSE(rt::write_file_atomic((dir_ / "missing" / "x").string().c_str(), data, sizeof data));
    std::uint64_t size = 0;
    ASSERT_TRUE(rt::file_size(path.c_str(), &size));
    EXPECT_EQ(size, 3u);
    // The two entries are keep.bin and sub, so neither failed write left a temporary here.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(Files, SizeAndPrefixOfMissingFiles) {
    std::uint64_t size = 7;
    EXPECT_FALSE(rt::file_size((dir_ / "none").string().c_str(), &size));
    EXPECT_FALSE(rt::file_size(dir_.string().c_str(), &size));  // a folder is no file
    unsigned char b[4];
    std::size_t got = 0;
    EXPECT_FALSE(rt::read_file_prefix((dir_ / "none").string().c_str(), b, sizeof b, &got));
}
