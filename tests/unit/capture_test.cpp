// The capture: the trace's lines with every byte in them, read back into the exact bytes of
// every exchange.
#include "platform/capture_file.h"
#include "platform/visa.h"
#include "support/files_support.h"
#include "support/memory_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;
using platform::CapturedExchange;
using platform::TraceDirection;

namespace {

// Runs a memory-backed session with the capture switched on, then reads the capture file back and
// compares it with the bytes that went in and out. The environment variable must be set before the
// session is made, and its guard object clears it again when the test ends. The remaining tests
// skip the session: they hand single lines to the parser, or a small handwritten file to the
// reader, and check the exact reason given for a refusal.
class CaptureVariable {
public:
    // The variable belongs to the whole process, so it stays set for any session made during this
    // object's life. The last argument, 1, replaces a value that is already there.
    explicit CaptureVariable(const std::string &value) { ::setenv("VQD4K18_CAPTURE", value.c_str(), 1); }
    // Unsets the variable rather than restoring an earlier value, so later tests in the process
    // start without a capture.
    ~CaptureVariable() { ::unsetenv("VQD4K18_CAPTURE"); }
};

// Uses EXPECT because ASSERT needs a function returning void. A failed read is therefore reported
// here, and the caller still gets whatever was parsed, which is why it checks the size before
// indexing.
std::vector<CapturedExchange> read_capture(const std::string &path) {
    std::vector<CapturedExchange> exchanges;
    std::string error;
    EXPECT_TRUE(platform::read_capture_file(path, exchanges, error)) << error;
    return exchanges;
}

std::string every_byte(std::size_t count) {
    std::string bytes(count, '\0');
    // 7 shares no factor with 256, so any 256 consecutive positions hold every byte value once: 3,
    // 10, 17 and on to 255 at i = 36, then 6 at i = 37.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

TEST(Capture, EveryByteOfEveryPieceComesBack) {
    TempFolder folder;
    // Declared before the session so that the session is destroyed first, while the variable is
    // still set. The folder outlives both.
    const CaptureVariable variable(folder / "session.cap");
    MemorySession s;
    // With no wait and no end character, a read stops only at its count or when the input runs
    // dry. The carriage returns inside the data must not cut a read short.
    viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, 0);
    viSetAttribute(s.vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    // A command holding a block, a long text answer (the trace would cut it) and a block split
    // across reads, its header too, with every byte value in its data.
    const std::string upload = "MMEM:DATA \"A.TXT\",#15\x01\r\n\"\\\r";
    const std::string text = std::string(3000, 't') + "\x7f\xff\r";
    // Six digits announce 100001 data bytes, and the five line-end bytes after them lie outside
    // the block. They must come back as well.
    const std::string block = "#6100001" + every_byte(100001) + "\r\n\r\n\r";
    s.line->input = text + block;
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(s.vi, reinterpret_cast<ViBuf>(const_cast<char *>(upload.data())),
                      static_cast<ViUInt32>(upload.size()), &count), VI_SUCCESS);
    std::vector<unsigned char> buffer(200000);
    // The first read takes exactly the 3003 bytes of text. The next takes only "#6100", splitting
    // the block's header, and 700 more take "001" and 697 data bytes. The last asks for more than
    // is left and so times out.
    const std::vector<ViUInt32> reads = {static_cast<ViUInt32>(text.size()), 5, 700, 200000};
    std::string received;
    for (const ViUInt32 want : reads) {
        // The status is not checked here because the last read is meant to time out. Its count
        // still tells how many bytes arrived before that.
        viRead(s.vi, buffer.data(), want, &count);
        received.append(reinterpret_cast<const char *>(buffer.data()), count);
    }
    ASSERT_EQ(received, text + block);

    // The session is still open at this point, so each line has to reach the file without waiting
    // for a close.
    const std::vector<CapturedExchange> exchanges = read_capture(folder / "session.cap");
    ASSERT_EQ(exchanges.size(), 1 + reads.size());
    EXPECT_EQ(exchanges[0].direction, TraceDirection::write);
    EXPECT_EQ(exchanges[0].bytes, upload);
    EXPECT_EQ(exchanges[0].status, "VI_SUCCESS");
    EXPECT_EQ(exchanges[0].resource, "MEMORY::INSTR");
    EXPECT_EQ(exchanges[0].session, static_cast<unsigned long>(s.vi));
    std::string captured;
    for (std::size_t i = 1; i < exchanges.size(); ++i) {
        EXPECT_EQ(exchanges[i].direction, TraceDirection::read);
        // Equal times are allowed, since two exchanges may fall within the clock's resolution.
        EXPECT_GE(exchanges[i].time, exchanges[i - 1].time);
        captured += exchanges[i].bytes;
    }
    EXPECT_EQ(captured, received);
    EXPECT_EQ(exchanges.back().status, "VI_ERROR_TMO");
}

TEST(Capture, LinesThatCannotBeServedAgainAreRefusedWithTheirReason) {
    const std::string head = "2026-12-22T09:19:03.869612 [2 ASRL7::INSTR] ";
    const struct {
        std::string line;
        std::string reason;
    } cases[] = {
        {head + "read 200 VI_SUCCESS_MAX_CNT \"#6200034\" <block bytes 0-191 of 200034: 01 0d ... 00 06>",
         "an I/O trace summarises its bytes; only a capture (VQD4K18_CAPTURE) can be served again"},
        {head + "read 1030 VI_SUCCESS \"" + std::string(1024, 'g') + "\" <6 more bytes>",
         "an I/O trace summarises its bytes; only a capture (VQD4K18_CAPTURE) can be served again"},
        {head + "read 3 VI_SUCCESS \"ab\"", "the pieces do not hold the byte count the line states"},
        {head + "read 4 VI_SUCCESS <data 4: AAEC>", "a data piece whose base64 does not hold the length it states"},
        {head + "read 2 VI_SUCCESS <data 2: A*E=>", "a byte that is not base64"},
        {head + "read 1 VI_SUCCESS \"\\q\"", "an unknown escape in a text piece"},
        {head + "read 1 VI_SUCCESS \"\\x4\"", "a \\x escape without two hexadecimal digits"},
        {head + "read 2 VI_SUCCESS \"ab", "a text piece without its closing quote"},
        {head + "sent 2 VI_SUCCESS \"ab\"", "a direction that is not write, read or dropped"},
        {"09:19:03 [2 ASRL7::INSTR] read 2 VI_SUCCESS \"ab\"", "no timestamp at the start of the line"},
    };
    // Each line has a single defect, and the whole reason is compared, so a line refused for
    // another cause fails the test too.
    for (const auto &c : cases) {
        CapturedExchange exchange;
        std::string error;
        EXPECT_FALSE(platform::parse_capture_line(c.line, exchange, error)) << c.line;
        EXPECT_EQ(error, c.reason) << c.line;
    }
    CapturedExchange exchange;
    std::string error;
    // Three pieces of different kinds make up one exchange: 1 byte of text, 1 byte of base64
    // ("/w==" is 0xFF) and 3 escaped bytes, together the 5 stated.
    ASSERT_TRUE(platform::parse_capture_line(head + "dropped 5 VI_SUCCESS \"#\" <data 1: /w==> \"\\x00\\r\\n\"",
                                             exchange, error)) << error;
    EXPECT_EQ(exchange.direction, TraceDirection::dropped);
    // The explicit length keeps the zero byte, where a plain literal would end after two bytes.
    EXPECT_EQ(exchange.bytes, std::string("#\xff\0\r\n", 5));
}

TEST(Capture, AFileNamesTheLineItCouldNotRead) {
    TempFolder folder;
    // The stream is a temporary, so it is closed and its text flushed at the end of this
    // statement, before the file is read.
    std::ofstream(folder / "bad.cap") << "# a comment\n\n"
                                      << "2026-12-22T09:19:03.869612 [2 X::INSTR] write 2 VI_SUCCESS \"A\\r\"\n"
                                      << "2026-12-22T09:19:03.869700 [2 X::INSTR] read 2 VI_SUCCESS \"B\"\n";
    std::vector<CapturedExchange> exchanges;
    std::string error;
    EXPECT_FALSE(platform::read_capture_file(folder / "bad.cap", exchanges, error));
    EXPECT_EQ(error, (folder / "bad.cap") + ":4: the pieces do not hold the byte count the line states");
}

}  // namespace
