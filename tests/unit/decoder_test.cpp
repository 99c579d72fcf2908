// The trace decoder on small records of both layouts, and every malformed record refused
// without a value written.
#include "transfer/sample_conversion.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds trace records byte by byte in the binary and the text layout, decodes them, and compares
// status, count, axis and volts with values worked out by hand. Every output starts at a marker
// value, so a test can also show what the decoder left alone. Refused records must leave all
// outputs at their markers, and good ones must not write past their count. The last test compares
// the decoder bit for bit with the one-sample conversion loop.
constexpr double kSentinel = -12345.678;

// Stores the count with its high byte first, whatever the byte order of the machine running the
// test. The record must already reach at + 4 bytes.
void put_sample(std::vector<unsigned char> &record, std::size_t at, std::uint32_t raw) {
    record[at] = static_cast<unsigned char>(raw >> 24);
    record[at + 1] = static_cast<unsigned char>(raw >> 16);
    record[at + 2] = static_cast<unsigned char>(raw >> 8);
    record[at + 3] = static_cast<unsigned char>(raw);
}

// "#6200034" at header_at, the two codes at their fixed offsets, 50000 samples of 393216 (0 V).
std::vector<unsigned char> binary_record(std::size_t header_at, unsigned timebase, unsigned sensitivity) {
    // 8 header bytes, 34 bytes before the samples, then 50000 samples of 4 bytes. The 34 and the
    // 200000 make up the announced 200034, and with the header at 0 the samples start at 42.
    std::vector<unsigned char> record(header_at + 8 + 34 + 200000, 0);
    record[11] = static_cast<unsigned char>(timebase);
    record[31] = static_cast<unsigned char>(sensitivity);
    const std::string header = "#6200034";  // over the codes when it reaches them
    // Copied after the codes are set, so a header placed at 5 overwrites byte 11 with its '3'. One
    // test relies on this order.
    std::copy(header.begin(), header.end(), record.begin() + static_cast<long>(header_at));
    for (std::size_t i = 0; i < 50000; ++i) put_sample(record, header_at + 42 + 4 * i, 393216);
    return record;
}

// Interval and count in the first 80 bytes, offset before 200, the volt scale from offset 100 on,
// then a "#6200..." block holding the samples.
std::vector<unsigned char> text_record(const std::string &head, const std::string &scale_part,
                                       const std::vector<std::uint32_t> &samples) {
    std::string text = head;
    // Pads with spaces so that the scale part starts at exactly 100, and likewise the block at
    // 150. A longer head would be cut here without notice, so keep each part within its space.
    text.resize(100, ' ');
    text += scale_part;
    text.resize(150, ' ');
    text += "#6200016";
    std::vector<unsigned char> record(text.begin(), text.end());
    const std::size_t data_at = record.size();
    // Five carriage returns follow the samples. They count as received bytes, so four samples
    // leave 21 bytes after the header: too few for six samples, but enough for five.
    record.resize(data_at + 4 * samples.size() + 5, '\r');
    for (std::size_t i = 0; i < samples.size(); ++i) put_sample(record, data_at + 4 * i, samples[i]);
    return record;
}

const std::string kHead = ":WAV:SCALe 2E-5;SIZE 4;OFFSet 100;";
const std::string kScale = ":VOLT:SCALe 0.5;";

// Holds the decoder's outputs, preset to values that no record here produces. The array has 16
// more places than the 50000 a record may fill, so a write just past the limit lands in memory the
// test owns and can check.
struct Decoded {
    ViStatus status;
    std::vector<double> values = std::vector<double>(50000 + 16, kSentinel);
    ViInt32 count = -7;
    ViReal64 x_start = kSentinel;
    ViReal64 x_increment = kSentinel;
};

Decoded decode(const std::vector<unsigned char> &record) {
    Decoded d{};
    // The call passes no room for the values, so the decoder has to keep to 50000 by itself.
    d.status = vqd4k18_makeDataReadable(record.data(), record.size(), d.values.data(), &d.count, &d.x_start,
                                        &d.x_increment);
    return d;
}

// Nothing at or past `from` was written.
void expect_untouched_from(const Decoded &d, std::size_t from) {
    // A failed ASSERT leaves only this helper, at the first changed value. The calling test goes
    // on.
    for (std::size_t i = from; i < d.values.size(); ++i) ASSERT_EQ(d.values[i], kSentinel) << "value " << i;
}

}  // namespace

TEST(Decoder, BinaryHeaderScalesByItsCodes) {
    struct Case {
        unsigned timebase, sensitivity;
        double x_increment, volts_per_count;
    };
    // The first two cases take the lowest and highest codes of both kinds; 34 and 16 are refused
    // further down. The increment is the whole time span divided by 50000, so 0.002 for code 33
    // means 100 s.
    for (const Case &c : {Case{0, 0, 1e-9 / 50000, 0.0025 / 32768}, Case{33, 15, 0.002, 200.0 / 32768},
                          Case{18, 8, 1e-3 / 50000, 1.0 / 32768}}) {
        auto record = binary_record(0, c.timebase, c.sensitivity);
        // 32768 counts above the zero count give the full volts of the code: 0.0025 V for
        // sensitivity 0, 200 V for 15.
        put_sample(record, 42 + 4 * 1, 393216 + 32768);
        // The raw value must be read as signed. Put in the last place, it also shows that the
        // conversion reaches the final sample.
        put_sample(record, 42 + 4 * 49999, 0xFFFFFFFF);  // -1: below the zero count
        const Decoded d = decode(record);
        ASSERT_EQ(d.status, VI_SUCCESS);
        EXPECT_EQ(d.count, 50000);
        EXPECT_DOUBLE_EQ(d.x_increment, c.x_increment);
        EXPECT_EQ(d.x_start, 0.0);
        EXPECT_EQ(d.values[0], 0.0);
        EXPECT_DOUBLE_EQ(d.values[1], 32768 * c.volts_per_count);
        EXPECT_DOUBLE_EQ(d.values[49999], (-1.0 - 393216) * c.volts_per_count);
        expect_untouched_from(d, 50000);
    }
    const Decoded first = decode([] {
        auto record = binary_record(0, 0, 0);
        put_sample(record, 42 + 4, 393216 + 32768);
        return record;
    }());
    // Checks against a plain number as well, independent of the formula used in the loop above.
    EXPECT_DOUBLE_EQ(first.values[1], 0.0025);
}

TEST(Decoder, BinaryHeaderAfterALeadTakesSamplesFromItsEndAndCodesFromFixedOffsets) {
    // A lead of 3 bytes moves the first sample from 42 to 45, while the header ends at 10 and so
    // leaves byte 11 free for the code.
    auto record = binary_record(3, 0, 0);
    record[11] = 27;  // 1 s; offsets 11 and 31 of the buffer, not of the header
    record[31] = 8;
    put_sample(record, 45, 393216 + 65536);
    const Decoded d = decode(record);
    ASSERT_EQ(d.status, VI_SUCCESS);
    EXPECT_DOUBLE_EQ(d.x_increment, 1.0 / 50000);
    // 65536 counts above zero at 1 V for each 32768 counts gives 2 V.
    EXPECT_DOUBLE_EQ(d.values[0], 2.0);
    EXPECT_EQ(d.values[1], 0.0);

    // From offset 5 on, offset 11 falls inside "#6200034" itself: the '3' is no timebase code.
    EXPECT_EQ(decode(binary_record(5, 0, 0)).status, VQD4K18_ERROR_FILE_CONTENT_INVALID);
}

// Both code bytes are 0 here, which the binary layout accepts, so the refusal comes from where the
// header stands and not from its codes.
TEST(Decoder, BinaryHeaderFromOffset20IsReadAsATextRecord) {
    // Found only by the second search, so its fields are looked for, and there are none.
    const Decoded d = decode(binary_record(20, 0, 0));
    EXPECT_EQ(d.status, VQD4K18_ERROR_FILE_CONTENT_INVALID);
}

TEST(Decoder, TextHeaderInAnyLetterCase) {
    // With offset 100 and scale 0.5, the count 102 gives (102 - 100) * 0.5 = 1 V, 96 gives -2 V,
    // and the last, read as -1, gives -50.5 V.
    const std::vector<std::uint32_t> samples{100, 102, 96, 0xFFFFFFFF};
    struct Case {
        std::string head, scale;
    };
    for (const Case &c : {Case{kHead, kScale}, Case{":wav:scale 2E-5;size 4;offset 100;", ":volt:scale 0.5;"},
                          Case{":WAV:sCaLe 2E-5;SiZe 4;oFFsET 100;", ":VOLT:ScAlE 0.5;"}}) {
        const Decoded d = decode(text_record(c.head, c.scale, samples));
        ASSERT_EQ(d.status, VI_SUCCESS) << c.head;
        EXPECT_EQ(d.count, 4);
        EXPECT_DOUBLE_EQ(d.x_increment, 2e-5);
        // The offset of 100 shifts the volts only, and the time axis still starts at 0.
        EXPECT_EQ(d.x_start, 0.0);
        EXPECT_EQ(d.values[0], 0.0);
        EXPECT_EQ(d.values[1], 1.0);
        EXPECT_EQ(d.values[2], -2.0);
        EXPECT_EQ(d.values[3], -50.5);
        expect_untouched_from(d, 4);
    }
}

// An empty trace is a valid record: the interval and a count of 0 are filled in, and the value
// array stays as it was.
TEST(Decoder, TextHeaderWithSizeZeroWritesNoValue) {
    const Decoded d = decode(text_record(":WAV:SCALe 1E-3;SIZE 0;OFFSet 0;", kScale, {}));
    ASSERT_EQ(d.status, VI_SUCCESS);
    EXPECT_EQ(d.count, 0);
    EXPECT_DOUBLE_EQ(d.x_increment, 1e-3);
    expect_untouched_from(d, 0);
}

TEST(Decoder, MalformedRecordsAreRefusedWithNothingWritten) {
    const std::vector<std::uint32_t> four{1, 2, 3, 4};
    struct Case {
        const char *what;
        std::vector<unsigned char> record;
    };
    // Takes the record by value, so the shortened copy leaves its source alone. Cutting at 42 +
    // 199999 drops just the last byte of the last sample.
    auto truncated = [](std::vector<unsigned char> record, std::size_t size) {
        record.resize(size);
        return record;
    };
    // Each record departs from a good one in one respect where it can. The head keeps its own
    // SCALe when the volt scale is missing, so a search starting before offset 100 would wrongly
    // find it. The record for 50001 really holds that many samples, so only the caller's room can
    // refuse it.
    const Case cases[] = {
        {"timebase code 34", binary_record(0, 34, 0)},
        {"sensitivity code 16", binary_record(0, 0, 16)},
        {"codes 255", binary_record(0, 255, 255)},
        {"binary samples not all received", truncated(binary_record(0, 0, 0), 42 + 199999)},
        {"binary header only", truncated(binary_record(0, 0, 0), 20)},
        {"no block", truncated(text_record(kHead, kScale, four), 140)},
        {"no header at all", std::vector<unsigned char>(1000, 'x')},
        {"empty", {}},
        {"no interval", text_record(":WAV:XINC 2E-5;SIZE 4;OFFSet 100;", kScale, four)},
        {"interval not a number", text_record(":WAV:SCALe X;SIZE 4;OFFSet 100;", kScale, four)},
        {"no size", text_record(":WAV:SCALe 2E-5;COUNT 4;OFFSet 100;", kScale, four)},
        {"size not a number", text_record(":WAV:SCALe 2E-5;SIZE many;OFFSet 100;", kScale, four)},
        {"no offset", text_record(":WAV:SCALe 2E-5;SIZE 4;", kScale, four)},
        {"no volt scale from offset 100", text_record(kHead, ":VOLT:GAIN 0.5;", four)},
        {"volt scale not a number", text_record(kHead, ":VOLT:SCALe ;", four)},
        {"negative size", text_record(":WAV:SCALe 2E-5;SIZE -1;OFFSet 100;", kScale, four)},
        {"size past the samples received", text_record(":WAV:SCALe 2E-5;SIZE 6;OFFSet 100;", kScale, four)},
        {"volt scale beyond a double", text_record(kHead, ":VOLT:SCALe 1e999;", four)},
        {"volt scale beyond a double, negative", text_record(kHead, ":VOLT:SCALe -1e999;", four)},
        {"offset beyond a double", text_record(":WAV:SCALe 2E-5;SIZE 4;OFFSet 1E999;", kScale, four)},
        {"interval 0", text_record(":WAV:SCALe 0;SIZE 4;OFFSet 100;", kScale, four)},
        {"interval negative", text_record(":WAV:SCALe -2E-5;SIZE 4;OFFSet 100;", kScale, four)},
        {"interval infinite", text_record(":WAV:SCALe 2E999;SIZE 4;OFFSet 100;", kScale, four)},
        {"size above the caller's room", text_record(":WAV:SCALe 2E-5;SIZE 50001;OFFSet 100;", kScale,
                                                     std::vector<std::uint32_t>(50001, 7))},
    };
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        EXPECT_EQ(d.status, VQD4K18_ERROR_FILE_CONTENT_INVALID) << c.what;
        // Checks that a refusal comes before any output is set, so a caller never sees a count or
        // an axis from a bad record.
        EXPECT_EQ(d.count, -7) << c.what;
        EXPECT_EQ(d.x_increment, kSentinel) << c.what;
        EXPECT_EQ(d.x_start, kSentinel) << c.what;
        expect_untouched_from(d, 0);
    }
}

// The accepted side of the limit, next to the 50001 refused above. Offset 0 and scale 1 make each
// value equal its raw count, and the 16 spare places must stay unchanged.
TEST(Decoder, LargestTextRecordFillsTheCallersRoomExactly) {
    const Decoded d = decode(text_record(":WAV:SCALe 2E-5;SIZE 50000;OFFSet 0;", ":VOLT:SCALe 1;",
                                         std::vector<std::uint32_t>(50000, 3)));
    ASSERT_EQ(d.status, VI_SUCCESS);
    EXPECT_EQ(d.count, 50000);
    EXPECT_EQ(d.values[49999], 3.0);
    expect_untouched_from(d, 50000);
}

namespace {

// The counts at the ends of the converter's and of the 32-bit ranges, a carriage-return pattern
// and a spread of others; a count not a multiple of the wide paths' step leaves a tail.
std::vector<std::uint32_t> edge_and_spread_counts(std::size_t count) {
    // The order matters: the last test looks up positions 3, 4 and 7 for the largest, the smallest
    // and the -1 count. Append new values rather than inserting them.
    std::vector<std::uint32_t> counts = {0x00000000, 0x00000001, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001,
                                         0xFFFFFFFE, 0xFFFFFFFF, 393216,     393215,     786431,     0x0D0D0D0D};
    // A fixed start value and unsigned arithmetic that wraps at 32 bits give the same counts on
    // every run.
    std::uint32_t lcg = 12345;
    while (counts.size() < count) counts.push_back(lcg = lcg * 1664525u + 1013904223u);
    // Cuts the list when fewer than its 12 fixed counts are asked for. The smallest request here
    // is 13, which keeps them all and adds one generated count.
    counts.resize(count);
    return counts;
}

}  // namespace

TEST(Decoder, EveryPathGivesTheBitsOfTheOneSampleLoopInBothLayouts) {
    struct Case {
        const char *layout;
        std::vector<unsigned char> record;
        std::size_t data_at;
        std::size_t samples;
        double zero, volts_per_count;
    };
    std::vector<Case> cases;
    // Sensitivity code 15 stands for 200 V, which is where the 200.0 / 32768 handed to the
    // one-sample loop comes from.
    std::vector<unsigned char> binary = binary_record(0, 17, 15);
    const std::vector<std::uint32_t> spread = edge_and_spread_counts(50000);
    for (std::size_t i = 0; i < spread.size(); ++i) put_sample(binary, 42 + 4 * i, spread[i]);
    cases.push_back({"binary", binary, 42, 50000, 393216.0, 200.0 / 32768});
    // 13 is odd, so a path that takes two, four or eight samples at a time always has some left
    // over to finish singly.
    for (std::size_t samples : {std::size_t{50000}, std::size_t{13}}) {
        const std::string head = ":WAV:SCALe 2E-5;SIZE " + std::to_string(samples) + ";OFFSet -100.25;";
        // The scale is exactly 1 / 32768, a power of two, so parsing its text brings in no
        // rounding that could differ from the literal below.
        std::vector<unsigned char> text = text_record(head, ":VOLT:SCALe 3.0517578125E-05;", edge_and_spread_counts(samples));
        // 158 is the block header's place, 150, plus its 8 bytes.
        cases.push_back({"text", text, 158, samples, -100.25, 3.0517578125E-05});
    }
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        ASSERT_EQ(d.status, VI_SUCCESS) << c.layout;
        ASSERT_EQ(d.count, static_cast<ViInt32>(c.samples)) << c.layout;
        std::vector<double> expected(c.samples);
        // Reads the same raw bytes as the decoder did, with the zero and scale the record should
        // yield, so a wrongly parsed field shows up as a difference too.
        vqd4k18::transfer::counts_to_volts_portable(c.record.data() + c.data_at, c.samples, c.zero, c.volts_per_count,
                                                    expected.data());
        // Comparing the bytes is stricter than ==: it tells 0.0 from -0.0 and notices a difference
        // in the last bit, such as one from a path that rounds once more or once less.
        EXPECT_EQ(std::memcmp(d.values.data(), expected.data(), c.samples * sizeof(double)), 0)
            << c.layout << " " << c.samples;
        expect_untouched_from(d, c.samples);
        // The one-sample loop itself at the ends: exact counts, then one rounding each.
        EXPECT_EQ(expected[3], (2147483647.0 - c.zero) * c.volts_per_count) << c.layout;
        // Raw 0x80000000 is the most negative count. Taken as unsigned it would come out as a
        // large positive voltage.
        EXPECT_EQ(expected[4], (-2147483648.0 - c.zero) * c.volts_per_count) << c.layout;
        EXPECT_EQ(expected[7], (-1.0 - c.zero) * c.volts_per_count) << c.layout;
    }
}
