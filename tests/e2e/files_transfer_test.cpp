// Copying files between the computer and the instrument, byte for byte, with the acquisition
// paused on the way to the instrument and computer files never lost or half-written.
#include "core/driver.h"
#include "platform/atomic_file.h"
#include "support/files_support.h"
#include "support/helpers.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

const std::string kRunQuery = "TRIG:RUN:STAT?\r";
const std::string kStop = "TRIG:RUN:STAT 0\r";
const std::string kRestart = "TRIG:RUN:STAT 1\r";
const std::string kCatalog = "MMEM:CAT?\r";
const std::string kStatus = "*ESR?\r";

// Content with the bytes a text path would lose: carriage returns, NULs, quotes.
std::string content_of(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>("A\r\0\"b;#9"[i % 8]);
    return bytes;
}

class FileTransfer : public ScopeTest {
protected:
    void put_instrument_file(const std::string &name, const std::string &bytes) {
        test::put_instrument_file(*sim, name, bytes);
    }
    std::string instrument_file(const std::string &name) { return test::instrument_file(*sim, name); }
    void set_running(bool running) {
        sim->with_state([&](sim::State &s) { s.settings["TRIG:RUN:STAT"] = running ? "1" : "0"; });
    }
    ViStatus transfer(const std::string &filename, ViInt16 src_drive, ViBoolean overwrite) {
        return vqd4k18_fileTransfer(vi, const_cast<ViString>(filename.c_str()), src_drive, overwrite);
    }

    TempFolder folder;
    PauseRecorder pauses;
};

TEST_F(FileTransfer, RefusesParametersAndNamesBeforeSendingAnything) {
    struct Case {
        const char *filename;
        ViInt16 src_drive;
        ViBoolean overwrite;
        ViStatus status;
    };
    const Case cases[] = {
        {"A.TXT", 2, 0, VI_ERROR_PARAMETER3},
        {"A.TXT", -1, 0, VI_ERROR_PARAMETER3},
        {"A.TXT", 0, 2, VI_ERROR_PARAMETER4},
        // Too long only with more than eight characters before the first dot and more than 12 in all.
        {"ABCDEFGHIJ.BMP", 0, 0, VI_ERROR_PARAMETER2},
        {"ABCDEFGHI.TXT", 0, 0, VI_ERROR_PARAMETER2},
        {"ABCDEFGHI.TXT", 1, 0, VI_ERROR_PARAMETER2},
        {"ABCDEFGHIJKLM", 0, 0, VQD4K18_ERROR_FILE_NOT_AVAILABLE},
        {"A.BCDEFGHIJKL", 0, 0, VQD4K18_ERROR_FILE_NOT_AVAILABLE},
        {"ABCDEFGHIJ.B", 0, 0, VQD4K18_ERROR_FILE_NOT_AVAILABLE},
        // To the instrument only the bare name counts.
        {"some/long/folder.name/AB.TXT", 0, 0, VQD4K18_ERROR_FILE_NOT_AVAILABLE},
        {"some/folder/ABCDEFGHI.TXT", 0, 0, VI_ERROR_PARAMETER2},
        // A quote or a control character would change the command the name is sent in.
        {"A\".TXT", 0, 0, VI_ERROR_PARAMETER2},
        {"A\".TXT", 1, 0, VI_ERROR_PARAMETER2},
        {"A\r*RST.TXT", 1, 0, VI_ERROR_PARAMETER2},
        {"dir/A\x7f.TXT", 0, 0, VI_ERROR_PARAMETER2},
        // From the instrument the name becomes the computer path: a bare name only.
        {"../outside/EVIL.TXT", 1, 1, VI_ERROR_PARAMETER2},
        {"/root/.bashrc_x", 1, 1, VI_ERROR_PARAMETER2},
        {"..\\UP.TXT", 1, 1, VI_ERROR_PARAMETER2},
        {"SUB\\A.TXT", 1, 1, VI_ERROR_PARAMETER2},
        {"..", 1, 1, VI_ERROR_PARAMETER2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(transfer(c.filename, c.src_drive, c.overwrite), c.status) << c.filename << " " << c.src_drive;
    }
    EXPECT_EQ(vqd4k18_fileTransfer(vi, nullptr, 0, 0), VI_ERROR_PARAMETER2);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(FileTransfer, PlainFileGoesOutWithABlockHeaderBuiltFromItsSizeWhileTheAcquisitionPauses) {
    const std::string content = content_of(99);
    ::mkdir((folder / "out").c_str(), 0755);
    write_bytes(folder / "out/NAME.TXT", content);
    ASSERT_EQ(transfer(folder / "out/NAME.TXT", 0, 0), VI_SUCCESS);
    const std::string command = "MMEM:DATA \"NAME.TXT\", #299" + content + "\r";
    EXPECT_EQ(command.size(), 26u + 100u);  // the head and the 99 bytes and a carriage return
    expect_sent(kRunQuery + kStop + kCatalog + command + kRestart + kStatus);
    EXPECT_EQ(pauses.pauses(), std::vector<double>{1.5});
    EXPECT_EQ(instrument_file("NAME.TXT"), content);
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "1");
}

TEST_F(FileTransfer, TraceFileGoesOutWithItsOwnBlockHeaderAndAStoppedAcquisitionStaysStopped) {
    set_running(false);
    const std::string record = block_of(content_of(40));
    write_bytes("TRACE1.TRC", block_of(record));
    ASSERT_EQ(transfer("TRACE1.TRC", 0, 0), VI_SUCCESS);
    expect_sent(kRunQuery + kCatalog + "MMEM:DATA \"TRACE1.TRC\"," + block_of(record) + "\r" + kStatus);
    EXPECT_EQ(instrument_file("TRACE1.TRC"), record);
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "0");
}

TEST_F(FileTransfer, OverwriteRuleOnTheInstrument) {
    put_instrument_file("NAME.TXT", "old");
    write_bytes("NAME.TXT", "new content");

    // Refused: nothing is stored and the acquisition stays stopped.
    EXPECT_EQ(transfer("NAME.TXT", 0, 0), VQD4K18_ERROR_FILENAME_USED);
    expect_sent(kRunQuery + kStop + kCatalog);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), kRunQuery + kStop + kCatalog);
    EXPECT_EQ(instrument_file("NAME.TXT"), "old");
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "0");

    set_running(true);
    clear();
    ASSERT_EQ(transfer("NAME.TXT", 0, 1), VI_SUCCESS);
    expect_sent(kRunQuery + kStop + kCatalog + "MMEM:DEL \"NAME.TXT\"\r" + "MMEM:DATA \"NAME.TXT\", #211new content\r" +
                kRestart + kStatus);
    EXPECT_EQ(instrument_file("NAME.TXT"), "new content");
}

TEST_F(FileTransfer, RefusesComputerFilesThatCannotBeSentAsOneCommand) {
    struct Case {
        const char *name;
        std::string content;
    };
    const Case cases[] = {
        // A trace or setup file is sent as it is: bytes past its block would become commands.
        {"A.TRC", "#15hello\r*RST"},
        {"A.CFG", "#19short"},
        {"CFGLIST.TXT", "plain text is no block"},
        {"A.TRC", "#A5hello"},
        {"A.TRC", ""},
        // Larger than the buffer the command is assembled in.
        {"BIG.BIN", std::string(200300, 'x')},
    };
    for (const Case &c : cases) {
        write_bytes(c.name, c.content);
        EXPECT_EQ(transfer(c.name, 0, 1), VQD4K18_ERROR_FILE_CONTENT_INVALID) << c.name;
    }
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(FileTransfer, InstrumentFilesComeBackWholeInTheirComputerForm) {
    struct Case {
        const char *name;
        std::size_t size;
        bool with_header;
    };
    // Small files do not wait out the transfer time-out; a name holding TRC or CFG keeps the header.
    const Case cases[] = {
        {"NAME.TXT", 99, false}, {"DATATRC.TXT", 99, true}, {"TINY.TXT", 12, false},
        {"EMPTY.TXT", 0, false}, {"S.CFG", 1500, true},     {"BIG.BIN", 150000, false},
    };
    for (const Case &c : cases) {
        const std::string content = content_of(c.size);
        put_instrument_file(c.name, content);
        clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(transfer(c.name, 1, 0), VI_SUCCESS) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        EXPECT_EQ(read_bytes(c.name), c.with_header ? block_of(content) : content) << c.name;
        expect_sent(kCatalog + "MMEM:DATA? \"" + c.name + "\"\r" + kStatus);
    }
    EXPECT_EQ(read_bytes("DATATRC.TXT").size(), 103u);
    EXPECT_TRUE(pauses.pauses().empty());
    expect_session_reads_answers();
}

TEST_F(FileTransfer, OverwriteRuleOnTheComputer) {
    put_instrument_file("NAME.TXT", "short");
    write_bytes("NAME.TXT", "a longer earlier content");
    EXPECT_EQ(transfer("NAME.TXT", 1, 0), VQD4K18_ERROR_FILENAME_USED);
    EXPECT_EQ(read_bytes("NAME.TXT"), "a longer earlier content");
    expect_sent(kCatalog);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), kCatalog);

    ASSERT_EQ(transfer("NAME.TXT", 1, 1), VI_SUCCESS);
    EXPECT_EQ(read_bytes("NAME.TXT"), "short");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"NAME.TXT"});
}

// Another program makes the file while the copy is on its way: not overwriting, its file is kept.
int make_the_destination_first(rt::FileStep step) {
    if (step == rt::FileStep::rename) write_bytes("NAME.TXT", "made meanwhile");
    return 0;
}

TEST_F(FileTransfer, NotOverwritingKeepsAComputerFileMadeWhileTheCopyRan) {
    put_instrument_file("NAME.TXT", "from the instrument");
    rt::set_file_fault_hook(make_the_destination_first);
    const ViStatus status = transfer("NAME.TXT", 1, 0);
    rt::set_file_fault_hook(nullptr);
    EXPECT_EQ(status, VQD4K18_ERROR_FILENAME_USED);
    EXPECT_EQ(read_bytes("NAME.TXT"), "made meanwhile");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"NAME.TXT"});
}

TEST_F(FileTransfer, FileMissingOnEitherSide) {
    EXPECT_EQ(transfer("GONE.TXT", 1, 1), VQD4K18_ERROR_FILE_NOT_AVAILABLE);
    expect_sent(kCatalog);
    clear();
    EXPECT_EQ(transfer("GONE.TXT", 0, 1), VQD4K18_ERROR_FILE_NOT_AVAILABLE);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
    EXPECT_TRUE(folder.names().empty());
}

// A damaged answer fails with its status, keeps the earlier computer file byte for byte and
// leaves nothing behind; the session then reads the next answer as usual.
TEST_F(FileTransfer, DamagedAnswersKeepTheEarlierComputerFile) {
    struct Case {
        const char *what;
        sim::Fault fault;
        ViStatus status;
    };
    sim::Fault no_digits, too_large, cut_short;
    no_digits.rewrite_next = [](std::string) { return std::string("#x99abc\r\n"); };
    too_large.rewrite_next = [](std::string) { return std::string("#6999999abc\r\n"); };
    cut_short.cut_next_after = 3000;
    const Case cases[] = {
        {"header without digits", no_digits, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"block larger than the buffer", too_large, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"block cut short", cut_short, VI_ERROR_TMO},
    };
    put_instrument_file("NAME.TXT", content_of(5000));
    for (const Case &c : cases) {
        write_bytes("NAME.TXT", "earlier");
        sim->set_fault(on_file_answer(c.fault));
        // The cut-short block fails at the transfer's time-out, shortened here.
        std::optional<ShortTransferTimeout> shorter;
        if (c.status == VI_ERROR_TMO) shorter.emplace();
        const ViStatus status = transfer("NAME.TXT", 1, 1);
        shorter.reset();
        sim->clear_fault();
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(read_bytes("NAME.TXT"), "earlier") << c.what;
        EXPECT_EQ(folder.names(), std::vector<std::string>{"NAME.TXT"}) << c.what;
        expect_session_reads_answers();
        clear();
    }
}

TEST_F(FileTransfer, InstrumentHangingUpPartWayKeepsTheEarlierComputerFile) {
    put_instrument_file("NAME.TXT", content_of(5000));
    write_bytes("NAME.TXT", "earlier");
    sim::Fault hang_up;
    hang_up.hang_up_next_after = 2000;
    sim->set_fault(on_file_answer(hang_up));
    const ViStatus status = transfer("NAME.TXT", 1, 1);
    sim->clear_fault();
    EXPECT_LT(status, VI_SUCCESS);
    EXPECT_EQ(read_bytes("NAME.TXT"), "earlier");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"NAME.TXT"});
}

}  // namespace
