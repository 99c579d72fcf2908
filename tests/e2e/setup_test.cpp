// Saving and recalling the instrument's setup on both drives, and loading trace memories.
#include "core/driver.h"
#include "support/scope_fixture.h"
#include "support/files_support.h"

#include <chrono>
#include <map>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Operations on the instrument's own drive ask for the catalogue first, and a completed operation
// on either drive ends with the status query. An expected transcript that stops after the
// catalogue therefore means the driver gave up before touching a file.
const std::string kCatalog = "MMEM:CAT?\r";
const std::string kStatus = "*ESR?\r";
// A setting that a setup carries; the simulator's default is 1.
const std::string kSetting = "FORM:DINT";

class Setup : public ScopeTest {
protected:
    // Mode 1 saves and 0 recalls; drive 1 is the instrument and 0 the computer. The cast is needed
    // because ViString points to non-const characters.
    ViStatus save_setup(ViBoolean mode, ViInt16 drive, const std::string &filename, ViBoolean overwrite) {
        return vqd4k18_saveSetup(vi, mode, drive, const_cast<ViString>(filename.c_str()), overwrite);
    }
    // The test:: prefix is required: inside the class this member hides the free function of the
    // same name, so an unqualified call would not compile.
    void put_instrument_file(const std::string &name, const std::string &bytes) {
        test::put_instrument_file(*sim, name, bytes);
    }
    std::string instrument_file(const std::string &name) { return test::instrument_file(*sim, name); }
    // Changes the simulator's state directly, so the change adds no command to the traffic a test
    // compares.
    void set(const std::string &key, const std::string &value) {
        sim->with_state([&](sim::State &s) { s.settings[key] = value; });
    }
    // Returns a copy, so a snapshot taken after a save is not altered by later changes to the
    // simulator.
    std::map<std::string, std::string> settings() {
        return sim->with_state([](sim::State &s) { return s.settings; });
    }

    // Bare names such as S1.CFG resolve inside this folder, which is why tests can list it to find
    // leftovers.
    TempFolder folder;
    // Records the driver's waits, so their number and length can be checked without measuring
    // time.
    PauseRecorder pauses;
};

TEST_F(Setup, RefusesParametersAndNamesBeforeSendingAnything) {
    struct Case {
        ViBoolean mode;
        ViInt16 drive;
        const char *filename;
        ViBoolean overwrite;
        ViStatus status;
    };
    // The status number is the argument's position counted from vi as 1, so mode is 2 and
    // overwrite is 5. Names need the .CFG extension and at most eight characters before it; a
    // folder path is refused for the instrument, while on the computer drive ab.trc fails for its
    // extension. The last row is wrong in every argument and pins which check comes first.
    const Case cases[] = {
        {2, 1, "S.CFG", 0, VI_ERROR_PARAMETER2},
        {1, 2, "S.CFG", 0, VI_ERROR_PARAMETER3},
        {1, -1, "S.CFG", 0, VI_ERROR_PARAMETER3},
        {1, 1, "S.CFG", 2, VI_ERROR_PARAMETER5},
        {0, 1, "S.CFG", 2, VI_ERROR_PARAMETER5},  // even a recall
        {1, 1, "S.TRC", 0, VI_ERROR_PARAMETER4},
        {1, 0, "S", 0, VI_ERROR_PARAMETER4},
        {1, 1, "ABCDEFGHI.CFG", 0, VI_ERROR_PARAMETER4},
        {1, 1, "c:\\dir\\ab.cfg", 0, VI_ERROR_PARAMETER4},
        {1, 0, "c:\\dir\\ab.trc", 0, VI_ERROR_PARAMETER4},
        {1, 1, "A\"B.CFG", 0, VI_ERROR_PARAMETER4},
        {0, 1, "A\nB.CFG", 0, VI_ERROR_PARAMETER4},
        {2, 2, "S.TRC", 2, VI_ERROR_PARAMETER2},  // the first in check order
    };
    for (const Case &c : cases) {
        EXPECT_EQ(save_setup(c.mode, c.drive, c.filename, c.overwrite), c.status) << c.filename;
    }
    // Called directly because save_setup takes a std::string, which cannot be built from a null
    // pointer.
    EXPECT_EQ(vqd4k18_saveSetup(vi, 1, 1, nullptr, 0), VI_ERROR_PARAMETER4);
    // Gives stray bytes time to arrive; the single check that follows covers every call above.
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(Setup, SavedOnTheInstrumentAndRecalledFromIt) {
    set(kSetting, "0");
    ASSERT_EQ(save_setup(1, 1, "S1.CFG", 0), VI_SUCCESS);
    // No MMEM:DEL appears, because the catalogue does not list the name yet.
    expect_sent(kCatalog + "MMEM:STORE:STATE \"S1.CFG\"\r" + kStatus);
    ASSERT_NE(instrument_file("S1.CFG"), "<missing>");
    const auto saved = settings();

    set(kSetting, "1");
    // Drops the save's traffic so that the next comparison sees the recall alone.
    clear();
    ASSERT_EQ(save_setup(0, 1, "S1.CFG", 0), VI_SUCCESS);
    expect_sent(kCatalog + "MMEM:LOAD:STATE \"S1.CFG\"\r" + kStatus);
    EXPECT_EQ(pauses.pauses(), std::vector<double>{0.5});
    // The setting was changed to 1 after the save, so equality with the snapshot shows that the
    // recall put 0 back and left every other setting as it was.
    EXPECT_EQ(settings(), saved);
}

TEST_F(Setup, OverwriteRuleOnTheInstrument) {
    put_instrument_file("S1.CFG", "old");
    EXPECT_EQ(save_setup(1, 1, "S1.CFG", 0), VQD4K18_ERROR_FILENAME_USED);
    expect_sent(kCatalog);
    // The catalogue query has already been seen; waiting and comparing again shows that nothing
    // followed it.
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), kCatalog);
    clear();
    // The lower-case name matches the stored S1.CFG, so names compare without regard to case. The
    // old file is deleted first, using the caller's spelling.
    ASSERT_EQ(save_setup(1, 1, "s1.cfg", 1), VI_SUCCESS);
    expect_sent(kCatalog + "MMEM:DEL \"s1.cfg\"\r" + "MMEM:STORE:STATE \"s1.cfg\"\r" + kStatus);
    EXPECT_NE(instrument_file("S1.CFG"), "old");
    // Needed beside the previous check, which a file deleted and never stored again would also
    // pass.
    EXPECT_NE(instrument_file("S1.CFG"), "<missing>");
}

TEST_F(Setup, RecallOfAFileMissingFromTheInstrumentSendsNoLoad) {
    EXPECT_EQ(save_setup(0, 1, "NONE.CFG", 0), VQD4K18_ERROR_FILE_NOT_AVAILABLE);
    expect_sent(kCatalog);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), kCatalog);
}

TEST_F(Setup, SavedOnTheComputerAndRecalledUnchanged) {
    set(kSetting, "0");
    ::mkdir((folder / "setups").c_str(), 0755);
    const std::string path = folder / "setups/s1.cfg";
    ASSERT_EQ(save_setup(1, 0, path, 0), VI_SUCCESS);
    // No catalogue query here: the file is on the computer, so only the setup itself is asked for.
    expect_sent("SYST:SET?\r" + kStatus);
    const auto saved = settings();

    // The file is the block with its four length digits, without the two closing bytes.
    const std::string file = read_bytes(path);
    // Must stop the test on failure, since the length digits are cut from positions 2 to 5 below.
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(file.substr(0, 2), "#4");
    // For example, a file starting with #40350 holds 350 data bytes after its 6 header bytes, 356
    // in all.
    const std::size_t length = std::stoul(file.substr(2, 4));
    EXPECT_EQ(file.size(), length + 6);
    // More than 200 bytes means that the driver's first read cannot take the whole block; 1983 is
    // the most a recall accepts.
    EXPECT_GT(length, 200u);
    EXPECT_LE(length, 1983u);
    // The listing also shows that saving leaves no temporary file beside the result.
    EXPECT_EQ(folder.names("setups"), std::vector<std::string>{"s1.cfg"});

    set(kSetting, "1");
    clear();
    ASSERT_EQ(save_setup(0, 0, path, 0), VI_SUCCESS);
    expect_sent("SYST:SET " + file + "\r" + kStatus);
    EXPECT_EQ(pauses.pauses(), std::vector<double>{0.5});
    EXPECT_EQ(settings(), saved);
    expect_session_reads_answers();
}

TEST_F(Setup, OverwriteRuleOnTheComputer) {
    write_bytes("S1.CFG", "earlier");
    // Without permission to overwrite, the refusal comes before any traffic, and the earlier
    // contents stay.
    EXPECT_EQ(save_setup(1, 0, "S1.CFG", 0), VQD4K18_ERROR_FILENAME_USED);
    EXPECT_EQ(read_bytes("S1.CFG"), "earlier");
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");

    ASSERT_EQ(save_setup(1, 0, "S1.CFG", 1), VI_SUCCESS);
    EXPECT_EQ(read_bytes("S1.CFG").substr(0, 2), "#4");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"S1.CFG"});
}

// A file is sent with the header it really has; one the recall buffer cannot hold, or whose
// block is malformed or cut short, is refused before anything is sent.
TEST_F(Setup, RecallFromTheComputerSendsTheFilesOwnBlock) {
    struct Case {
        std::string content;
        ViStatus status;
    };
    // The largest block accepted: 6 header bytes and 1983 data bytes, 1989 in all. One more data
    // byte is refused below.
    const std::string largest = "#41983" + std::string(1983, 'x');
    // The digit after # tells how many length digits follow: #15hello has one digit and five
    // bytes, #3010 has three digits and ten bytes. The carriage returns in that second body must
    // not end the file early. Among the refused rows, #6200000 announces 200000 bytes, #41500
    // announces 1500 but carries 100, and #A, #0 and a bare #4 give no usable length.
    const Case cases[] = {
        {"#15hello", VQD4K18_ERROR_INSTRUMENT},  // sent whole; the instrument finds it corrupt
        {"#3010" + std::string(10, '\r'), VQD4K18_ERROR_INSTRUMENT},
        {largest, VQD4K18_ERROR_INSTRUMENT},
        {"#41984" + std::string(1984, 'x'), VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"#6200000" + std::string(2000, 'x'), VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"#41500" + std::string(100, 'x'), VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"#A1500", VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"#0", VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"#4", VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"SYST:SET", VQD4K18_ERROR_FILE_CONTENT_INVALID},
        {"", VQD4K18_ERROR_FILE_CONTENT_INVALID},
    };
    for (const Case &c : cases) {
        write_bytes("S.CFG", c.content);
        clear();
        EXPECT_EQ(save_setup(0, 0, "S.CFG", 0), c.status) << c.content.substr(0, 12);
        if (c.status == VQD4K18_ERROR_FILE_CONTENT_INVALID) {
            sim->wait_idle(200);
            EXPECT_EQ(sim->received(), "") << c.content.substr(0, 12);
        } else {
            // The error status comes from the instrument's answer to the status query, so the
            // whole block must have gone out first.
            expect_sent("SYST:SET " + c.content + "\r" + kStatus);
        }
    }
    EXPECT_EQ(save_setup(0, 0, "MISSING.CFG", 0), VQD4K18_ERROR_FILE_NOT_AVAILABLE);
}

TEST_F(Setup, DamagedSetupAnswersKeepTheEarlierComputerFile) {
    struct Case {
        const char *what;
        sim::Fault fault;
        ViStatus status;
    };
    sim::Fault no_digits, too_large, cut_short, hang_up;
    // The answers keep their size: the first read takes 200 bytes.
    no_digits.rewrite_next = [](std::string bytes) { return bytes.replace(2, 4, "abcd"); };
    // The header now announces 999999 bytes, far more than a setup can hold.
    too_large.rewrite_next = [](std::string bytes) { return bytes.replace(0, 6, "#6999999"); };
    // The cut falls after the first 200-byte read, so the header arrives intact and the driver
    // times out waiting for the rest.
    cut_short.cut_next_after = 300;
    const Case cases[] = {
        {"header without digits", no_digits, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"block larger than the buffer", too_large, VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"block cut short", cut_short, VI_ERROR_TMO},
    };
    for (const Case &c : cases) {
        write_bytes("S1.CFG", "earlier");
        sim->set_fault(c.fault);
        EXPECT_EQ(save_setup(1, 0, "S1.CFG", 1), c.status) << c.what;
        // Lifted before the session is used again, so the check at the end of the loop talks to a
        // healthy instrument.
        sim->clear_fault();
        EXPECT_EQ(read_bytes("S1.CFG"), "earlier") << c.what;
        // A failed save must leave neither a changed file nor a partly written one beside it.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"S1.CFG"}) << c.what;
        expect_session_reads_answers();
    }
    // An instrument that hangs up part-way.
    hang_up.hang_up_next_after = 500;
    sim->set_fault(hang_up);
    // VISA errors are negative, so this accepts any failure without fixing which code a lost line
    // gives.
    EXPECT_LT(save_setup(1, 0, "S1.CFG", 1), VI_SUCCESS);
    EXPECT_EQ(read_bytes("S1.CFG"), "earlier");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"S1.CFG"});
}

// The one test that lets the driver really wait.
TEST(SetupPause, RecallWaitsHalfASecondBeforeTheStatusCheck) {
    PortMap ports;
    auto simulator = start_simulator();
    ports.assign(7, simulator->device_path());
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    put_instrument_file(*simulator, "S1.CFG", "");
    // Replaces the empty placeholder with a real setup, which the timed recall can then load.
    ASSERT_EQ(vqd4k18_saveSetup(vi, 1, 1, const_cast<ViString>("S1.CFG"), 1), VI_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vqd4k18_saveSetup(vi, 0, 1, const_cast<ViString>("S1.CFG"), 0), VI_SUCCESS);
    // Only a lower bound, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    vqd4k18_close(vi);
}

class TraceMemory : public ScopeTest {
protected:
    ViStatus load(const std::string &filename, ViInt16 memory) {
        return vqd4k18_writeFileToMem(vi, const_cast<ViString>(filename.c_str()), memory);
    }
};

TEST_F(TraceMemory, RefusesParametersAndNamesBeforeSendingAnything) {
    struct Case {
        const char *filename;
        ViInt16 memory;
        ViStatus status;
    };
    // Memories run from 1 to 4. The memory is checked before the name although it comes later in
    // the call: ABCDEFGHI.TRC with memory 0 reports parameter 3, and with memory 1 parameter 2.
    const Case cases[] = {
        {"T1.TRC", 0, VI_ERROR_PARAMETER3},       {"T1.TRC", 5, VI_ERROR_PARAMETER3},
        {"ABCDEFGHI.TRC", 0, VI_ERROR_PARAMETER3}, {"ABCDEFGHI.TRC", 1, VI_ERROR_PARAMETER2},
        {"T1.CFG", 4, VI_ERROR_PARAMETER2},       {"T\"1.TRC", 1, VI_ERROR_PARAMETER2},
    };
    for (const Case &c : cases) EXPECT_EQ(load(c.filename, c.memory), c.status) << c.filename << " " << c.memory;
    EXPECT_EQ(vqd4k18_writeFileToMem(vi, nullptr, 1), VI_ERROR_PARAMETER2);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(TraceMemory, LoadsAFileOfTheStoreIntoTheMemory) {
    EXPECT_EQ(load("T1.TRC", 2), VQD4K18_ERROR_FILE_NOT_AVAILABLE);
    expect_sent(kCatalog);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), kCatalog);

    put_instrument_file(*sim, "T1.TRC", "#15trace");
    clear();
    ASSERT_EQ(load("t1.trc", 2), VI_SUCCESS);
    expect_sent(kCatalog + "MMEM:LOAD:TRAC TRACE2,\"t1.trc\"\r" + kStatus);
    // Memory 2 is element 1 of the zero-based array, and it receives the file whole, block header
    // included.
    EXPECT_EQ(sim->with_state([](sim::State &s) { return s.trace_memories[1]; }), "#15trace");
}

}  // namespace
