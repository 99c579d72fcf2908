// viPrintf and viScanf on an in-memory line: conversions and their VISA widths, the formatted
// buffers and their flush modes, format errors.
#include "platform/visa.h"
#include "support/memory_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using vqd4k18::test::MemorySession;

// Runs viPrintf and viScanf against a line held in memory, so every byte sent or received can be
// compared exactly. A test puts the instrument's answer into s.line->input, calls the function,
// and then looks at the stored bytes or at s.line->writes, which has one entry for each write that
// reached the line. GoogleTest builds a new fixture for each test, so buffer sizes and attributes
// changed in one test do not carry over to the next. Tests of other flush modes or time-outs
// override what SetUp chose.
class VisaFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With flush on access a viPrintf hands over its text before it returns, which is what
        // lets a test count the writes of a single call.
        ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
        // In milliseconds. Several tests run into this time-out on purpose, so it also sets how
        // long they take.
        ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, 20), VI_SUCCESS);
    }

    MemorySession s;
};

// viPrintf is variadic and each row passes arguments of other types, so a row holds a whole call
// and not a format with a list of values.
struct PrintCase {
    const char *expected;
    std::function<ViStatus(ViSession)> print;
};

// Some rows pin down less obvious results: 65535 through %hd is cut to 16 bits and prints -1, 1e-8
// through %f rounds to 0.000000, and a negative width given through * means left-justified, so -4
// with 7 prints "7   ".
TEST_F(VisaFormatTest, PrintConversions) {
    const PrintCase cases[] = {
        {"TRAC? INT2\r", [](ViSession vi) { return viPrintf(vi, const_cast<char *>("TRAC? INT%hd\r"), (ViInt16)2); }},
        {"-1", [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%hd"), 65535); }},
        {"TRIG:ECO -123456\r",
         [](ViSession vi) { return viPrintf(vi, const_cast<char *>("TRIG:ECO %ld\r"), (ViInt32)-123456); }},
        {"ARM:LEV 0.500000\r", [](ViSession vi) { return viPrintf(vi, const_cast<char *>("ARM:LEV %lf\r"), 0.5); }},
        {"0.000000 6400.000000",
         [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%f %lf"), 1e-8, 6400.0); }},
        {"1.234568e+04 1.5E-09 0.0001 1E+06",
         [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%e %.1E %g %G"), 12345.678, 1.5e-9, 1e-4, 1e6); }},
        {"-5 42 4000000000 ff FF 1099511627776",
         [](ViSession vi) {
             // 4000000000 does not fit a signed 32-bit integer and 1LL << 40 needs 64 bits, so a
             // wrong argument width would change the text or shift the arguments after it.
             return viPrintf(vi, const_cast<char *>("%i %d %u %x %X %lld"), -5, 42, 4000000000u, 255, 255,
                             1LL << 40);
         }},
        {"   42|42   |00042|+42| 42|-0042|  007",
         [](ViSession vi) {
             // The sign counts towards a zero-padded width: %05d turns -42 into -0042. With %5.3d
             // the precision first makes 007, then the width adds two spaces.
             return viPrintf(vi, const_cast<char *>("%5d|%-5d|%05d|%+d|% d|%05d|%5.3d"), 42, 42, 42, 42, 42, -42, 7);
         }},
        {"   -3.14|-3.14   |-003.14",
         [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%8.2f|%-8.2f|%07.2f"), -3.14159, -3.14159, -3.14159); }},
        {"abc|Z|%|  ab|ab  ",
         [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%.3s|%c|%%|%4s|%-4s"), "abcdef", 'Z', "ab", "ab"); }},
        {"   7|7   |3.1",
         [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%*d|%*d|%.*f"), 4, 7, -4, 7, 1, 3.14159); }},
        {"50%d done \"x\"", [](ViSession vi) { return viPrintf(vi, const_cast<char *>("%s"), "50%d done \"x\""); }},
    };
    for (const PrintCase &c : cases) {
        // The line keeps collecting writes, so without this the count and index 0 below would
        // refer to earlier rows.
        s.line->writes.clear();
        ASSERT_EQ(c.print(s.vi), VI_SUCCESS) << c.expected;
        ASSERT_EQ(s.line->writes.size(), 1u) << c.expected << ": one call, one write";
        EXPECT_EQ(s.line->writes[0], c.expected);
    }
}

// "abc%" and "ok %s" have good text ahead of the fault. That text must not go out either, or the
// instrument would be left with half a command.
TEST_F(VisaFormatTest, FormatErrorsSendNothing) {
    const struct {
        const char *format;
        ViStatus status;
    } cases[] = {
        {"abc%", VI_ERROR_INV_FMT},  {"%k", VI_ERROR_INV_FMT},   {"%5%", VI_ERROR_INV_FMT},
        {"%hf", VI_ERROR_INV_FMT},   {"%b", VI_ERROR_NSUP_FMT},  {"%Lf", VI_ERROR_NSUP_FMT},
        {"%#x", VI_ERROR_NSUP_FMT},  {"%hhd", VI_ERROR_NSUP_FMT}, {"%,3d", VI_ERROR_NSUP_FMT},
        {"%ls", VI_ERROR_NSUP_FMT},  {"%n", VI_ERROR_NSUP_FMT},  {"%.101f", VI_ERROR_NSUP_FMT},
    };
    for (const auto &c : cases) {
        // Every format gets the same three ints, even those such as %ls and %n that would want a
        // pointer. The call therefore has to refuse the format before it fetches an argument for
        // it.
        EXPECT_EQ(viPrintf(s.vi, const_cast<char *>(c.format), 1, 2, 3), c.status) << c.format;
    }
    EXPECT_EQ(viPrintf(s.vi, const_cast<char *>("ok %s"), static_cast<const char *>(nullptr)), VI_ERROR_USER_BUF);
    EXPECT_EQ(viPrintf(s.vi, nullptr), VI_ERROR_USER_BUF);
    // Nothing clears the writes in this test, so one check at the end covers all the calls above.
    EXPECT_TRUE(s.line->writes.empty()) << s.line->written();
}

// 40 characters, five digits and the carriage return make 46 bytes, which a 16-byte buffer passes
// on as 16, 16 and 14: three writes.
TEST_F(VisaFormatTest, TextLongerThanTheBufferLeavesWholeInPieces) {
    ASSERT_EQ(viSetBuf(s.vi, VI_WRITE_BUF, 16), VI_SUCCESS);
    const std::string text(40, 'x');
    ASSERT_EQ(viPrintf(s.vi, const_cast<char *>("%s%d\r"), text.c_str(), 12345), VI_SUCCESS);
    EXPECT_EQ(s.line->written(), text + "12345\r");
    ASSERT_EQ(s.line->writes.size(), 3u);
    for (const std::string &piece : s.line->writes) EXPECT_LE(piece.size(), 16u);
    ASSERT_EQ(viPrintf(s.vi, const_cast<char *>("%40d"), 1), VI_SUCCESS) << "padding wider than the buffer";
    // written() still includes the first call's text, so the 39 padding spaces and the digit are
    // expected after it.
    EXPECT_EQ(s.line->written(), text + "12345\r" + std::string(39, ' ') + "1");
}

// In this mode neither the end of a viPrintf call nor a carriage return sends anything. The two
// calls must reach the line joined as one write.
TEST_F(VisaFormatTest, FlushWhenFullWaitsForALineFeedOrAnAnswer) {
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_SUCCESS);
    ASSERT_EQ(viPrintf(s.vi, const_cast<char *>("*ESR?")), VI_SUCCESS);
    ASSERT_EQ(viPrintf(s.vi, const_cast<char *>("\r")), VI_SUCCESS);
    EXPECT_TRUE(s.line->writes.empty()) << "left before the buffer was full";
    s.line->input = "32\r";
    ViInt16 esr = 0;
    // The scan has to send the waiting query before it reads; otherwise the instrument would never
    // see the question it is meant to answer.
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &esr), VI_SUCCESS);
    EXPECT_EQ(esr, 32);
    ASSERT_EQ(s.line->writes.size(), 1u) << "the query stayed in the buffer while its answer was awaited";
    EXPECT_EQ(s.line->writes[0], "*ESR?\r");

    ASSERT_EQ(viPrintf(s.vi, const_cast<char *>("A\nB")), VI_SUCCESS);
    // Only the part up to the line feed leaves, as the second write of the test. The B after it
    // stays in the buffer.
    ASSERT_EQ(s.line->writes.size(), 2u);
    EXPECT_EQ(s.line->writes[1], "A\n") << "a line feed in the format ends a message";
}

// The six characters leave a 4-byte buffer in two pieces. The carriage return set in SetUp belongs
// to the message and not to each write, so "ABCD" must go without it.
TEST_F(VisaFormatTest, EndOutTermcharGoesWithTheLastPiece) {
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    ASSERT_EQ(viSetBuf(s.vi, VI_WRITE_BUF, 4), VI_SUCCESS);
    ASSERT_EQ(viPrintf(s.vi, const_cast<char *>("%s"), "ABCDEF"), VI_SUCCESS);
    ASSERT_EQ(s.line->writes.size(), 2u);
    EXPECT_EQ(s.line->writes[0], "ABCD");
    EXPECT_EQ(s.line->writes[1], "EF\r");
}

// viScanf targets sit inside a sentinel-filled block: a conversion writes its own width only.
struct ScanCase {
    const char *input;
    const char *format;
    std::size_t width;       // bytes the target takes
    std::vector<unsigned char> expected;  // the target's bytes afterwards
};

// Copies the value as it lies in memory, so targets of every type can be compared as bytes, in
// whatever byte order the host uses.
template <class T>
std::vector<unsigned char> bytes_of(T value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A conversion that finds no match still returns VI_SUCCESS and leaves its target alone, so those
// rows expect the 0xA5 filler. Callers cannot tell from the status whether a value was stored.
TEST_F(VisaFormatTest, ScanConversionsAndWidths) {
    const std::vector<unsigned char> untouched(8, 0xA5);
    // Rows worth knowing: 70000 into 16 bits is held at 32767 and does not wrap, 010 through %i is
    // decimal 10 and not octal, "7e" yields 7 despite the unfinished exponent, and 1E999 is out of
    // range for a double and stores nothing.
    const ScanCase cases[] = {
        {"+12\r", "%hd", 2, bytes_of<ViInt16>(12)},
        {"-32768\r", "%hd", 2, bytes_of<ViInt16>(-32768)},
        {"70000\r", "%hd", 2, bytes_of<ViInt16>(32767)},
        {"  -7\r", "%i", 4, bytes_of<ViInt32>(-7)},
        {"010\r", "%i", 4, bytes_of<ViInt32>(10)},
        {"42\r", "%ld", 4, bytes_of<ViInt32>(42)},
        {"42\r", "%d", 4, bytes_of<ViInt32>(42)},
        {"4000000000\r", "%u", 4, bytes_of<ViUInt32>(4000000000u)},
        {"0x1f\r", "%x", 4, bytes_of<ViUInt32>(31)},
        {" 3.5E-3\r", "%lf", 8, bytes_of<double>(3.5e-3)},
        {"1e3\r", "%lf", 8, bytes_of<double>(1000.0)},
        {"-.5\r", "%lf", 8, bytes_of<double>(-0.5)},
        {"+9.91E+37\r", "%lf", 8, bytes_of<double>(9.91e37)},
        {"7e\r", "%lf", 8, bytes_of<double>(7.0)},
        {"2.5\r", "%f", 4, bytes_of<float>(2.5f)},
        {"123456\r", "%3hd", 2, bytes_of<ViInt16>(123)},
        {"abc\r", "%hd", 2, std::vector<unsigned char>(2, 0xA5)},
        {"\r", "%lf", 8, std::vector<unsigned char>(8, 0xA5)},
        {"-\r", "%i", 4, std::vector<unsigned char>(4, 0xA5)},
        {"1E999\r", "%lf", 8, std::vector<unsigned char>(8, 0xA5)},
        {"CH 5\r", "CH %hd", 2, bytes_of<ViInt16>(5)},
        {"CX 5\r", "CH %hd", 2, std::vector<unsigned char>(2, 0xA5)},
    };
    for (const ScanCase &c : cases) {
        s.line->input = c.input;
        unsigned char block[16];
        std::memset(block, 0xA5, sizeof block);
        ASSERT_EQ(viScanf(s.vi, const_cast<char *>(c.format), block), VI_SUCCESS) << c.input << " " << c.format;
        EXPECT_EQ(std::vector<unsigned char>(block, block + c.width), c.expected) << c.input << " " << c.format;
        // The block is twice as long as the widest target, so a conversion that stores too many
        // bytes damages the filler and does not run into other memory.
        for (std::size_t i = c.width; i < sizeof block; ++i)
            ASSERT_EQ(block[i], 0xA5) << c.input << " " << c.format << " wrote byte " << i;
        s.line->input.clear();
    }
}

TEST_F(VisaFormatTest, ScanSeveralTargetsTextAndCharacters) {
    s.line->input = "-1,\"Command error\"\r";
    ViInt32 code = 0;
    char text[8];
    std::memset(text, 0x5A, sizeof text);
    char quote = 0;
    // %ld takes -1, the comma matches itself, %c takes the quote, and %6s stops after "Comman".
    // With its terminating zero that fills text[0] to text[6], so text[7] must keep its filler.
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%ld,%c%6s"), &code, &quote, text), VI_SUCCESS);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(quote, '"');
    EXPECT_STREQ(text, "Comman");
    EXPECT_EQ(text[7], 0x5A) << "wrote past width + 1";

    s.line->input = "12 x 34\r";
    ViInt16 first = 0, second = 99;
    // The second conversion meets the x and stops the scan, yet the status stays VI_SUCCESS. The
    // starting value 99 shows that nothing was stored.
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd %hd"), &first, &second), VI_SUCCESS);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 99) << "a failed conversion stored something";

    s.line->input = "5 6\r";
    ViInt16 kept = 0;
    // The star converts the 5 and drops it without using up an argument, so only one target is
    // passed.
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%*hd %hd"), &kept), VI_SUCCESS);
    EXPECT_EQ(kept, 6);
}

TEST_F(VisaFormatTest, ScanErrors) {
    ViInt16 value = 77;
    EXPECT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_ERROR_TMO) << "nothing came";
    EXPECT_EQ(value, 77);
    s.line->input = "1\r";
    // %s is refused here but %6s is accepted above: without a width nothing would limit how much
    // is written to the target. VISA error codes are negative, hence the comparison with
    // VI_SUCCESS.
    for (const char *format : {"%s", "%[a-z]", "%Lf", "%", "%X", "%+d"})
        EXPECT_LT(viScanf(s.vi, const_cast<char *>(format), &value), VI_SUCCESS) << format;
    EXPECT_EQ(s.line->input, "1\r") << "a bad format read the line";
    EXPECT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), static_cast<ViInt16 *>(nullptr)), VI_ERROR_USER_BUF);
}

TEST_F(VisaFormatTest, FlushOnAccessDiscardsWhatAScanLeaves) {
    s.line->input = "1 2\r";
    ViInt16 value = 0;
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_SUCCESS);
    EXPECT_EQ(value, 1);
    // Reset so that a 2 or a leftover 1 would show up in the check after the time-out.
    value = 0;
    EXPECT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_ERROR_TMO);
    EXPECT_EQ(value, 0);

    // Without flush on access the rest stays for the next call.
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
    s.line->input = "3 4\r";
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_SUCCESS);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_SUCCESS);
    EXPECT_EQ(value, 4);
}

TEST_F(VisaFormatTest, ScanReadsOneMessageAndKeepsTheNext) {
    s.line->input = "5\r6\r";
    ViInt16 value = 0;
    // Both conversions share one target on purpose. The second must stop at the carriage return
    // and store nothing; had it read on, value would be 6.
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd%hd"), &value, &value), VI_SUCCESS);
    EXPECT_EQ(value, 5) << "read past the end of the message";
    // Flush on access is still set here, so it may drop only the rest of the current message, not
    // the one behind it.
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_SUCCESS);
    EXPECT_EQ(value, 6);
}

// Also with VI_TMO_IMMEDIATE: the bytes already there are read whatever number of fills they
// take, and only a line with nothing more on it times out.
TEST_F(VisaFormatTest, AnAnswerLongerThanTheReadBufferIsReadOn) {
    struct Case {
        ViUInt32 timeout_ms;
        const char *answer;
        ViStatus status;
        double value;
    };
    // With a 4-byte buffer "1234.5678\r" takes three fills of 4, 4 and 2 bytes. The four leading
    // spaces of the third row use up the first fill without a digit. In the last row no end
    // arrives, so the call times out, but the number read so far is still stored.
    const Case cases[] = {
        {20, "1234.5678\r", VI_SUCCESS, 1234.5678},
        {0, "1234.5678\r", VI_SUCCESS, 1234.5678},
        {0, "    -0.000012345e+3\r", VI_SUCCESS, -0.012345},
        {0, "1234.56", VI_ERROR_TMO, 1234.56},
    };
    ASSERT_EQ(viSetBuf(s.vi, VI_READ_BUF, 4), VI_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " with a time-out of " + std::to_string(c.timeout_ms));
        ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, c.timeout_ms), VI_SUCCESS);
        s.line->input = c.answer;
        double value = 0;
        EXPECT_EQ(viScanf(s.vi, const_cast<char *>("%lf"), &value), c.status);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}

TEST_F(VisaFormatTest, ResizingTheReadBufferLosesNothing) {
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
    s.line->input = "8 9\r";
    ViInt16 value = 0;
    ASSERT_EQ(viScanf(s.vi, const_cast<char *>("%hd"), &value), VI_SUCCESS);
    // The first scan stopped right after the 8, so " 9\r" is still unread when the buffer changes
    // size. Reading it back with viRead also shows that buffered and plain reads share the same
    // stream.
    ASSERT_EQ(viSetBuf(s.vi, VI_READ_BUF, 100), VI_SUCCESS);
    unsigned char rest[8];
    ViUInt32 got = 0;
    EXPECT_EQ(viRead(s.vi, rest, sizeof rest, &got), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rest), got), " 9\r");
}

}  // namespace
