// Storing the trace of a channel as a trace file on the instrument or on the computer.
#include "core/driver.h"
#include "support/files_support.h"
#include "support/helpers.h"
#include "support/scope_fixture.h"

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Checks vqd4k18_readChToFile with the instrument (drive 1) and the computer (drive 0) as
// destination, mostly by comparing the exact commands sent with sequences built from these
// constants. A store asks whether the channel is on, checks the name, stops the acquisition,
// writes the trace, then restarts and reads the status. For the computer the trace passes through
// a temporary file on the instrument, which is deleted afterwards. Since whole sequences are
// compared, a test calls clear() before a further store whose commands it checks.
const std::string kChannelQuery = ":DISP:TRAC:STAT1?\r";
const std::string kRunQuery = "TRIG:RUN:STAT?\r";
const std::string kStop = "TRIG:RUN:STAT 0\r";
const std::string kRestart = "TRIG:RUN:STAT 1\r";
const std::string kCatalog = "MMEM:CAT?\r";
const std::string kStatus = "*ESR?\r";
const std::string kTemporary = "___tmp__.trc";

class TraceFile : public ScopeTest {
protected:
    ViStatus store(ViInt16 channel, ViInt16 drive, const std::string &filename, ViBoolean overwrite) {
        return vqd4k18_readChToFile(vi, channel, drive, const_cast<ViString>(filename.c_str()), overwrite);
    }
    void set(const std::string &key, const std::string &value) {
        // Changes the simulator's state directly, so no command is added to those a test compares.
        sim->with_state([&](sim::State &s) { s.settings[key] = value; });
    }
    // The trace the instrument stores for input 1 right now, as a file of its store.
    std::string trace_file_now() {
        // Goes round the driver with a raw store command, giving a reference that does not depend
        // on the code under test. REF.TRC is removed before and after, so it neither blocks the
        // store nor shows up in a later listing.
        sim->with_state([](sim::State &s) { s.remove_file("REF.TRC"); });
        ViUInt32 written = 0;
        const char command[] = "MMEM:STOR:TRAC INT1,\"REF.TRC\"\r";
        // The length leaves out the string's closing null; the carriage return is what ends the
        // command.
        viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(command)), sizeof command - 1, &written);
        // viWrite can return before the simulator has acted on the command, so the file is looked
        // up only after this wait.
        sim->wait_for_command("MMEM:STOR:TRAC", 3000);
        const std::string file = instrument_file(*sim, "REF.TRC");
        sim->with_state([](sim::State &s) { s.remove_file("REF.TRC"); });
        // Drops the raw command, which would otherwise stand in front of the sequence the caller
        // expects.
        clear();
        return file;
    }

    TempFolder folder;
    PauseRecorder pauses;
};

TEST_F(TraceFile, RefusesParametersBeforeSendingAnything) {
    EXPECT_EQ(store(2, 1, "T1.TRC", 0), VI_ERROR_PARAMETER2);
    EXPECT_EQ(store(-1, 1, "T1.TRC", 0), VI_ERROR_PARAMETER2);
    EXPECT_EQ(store(0, 2, "T1.TRC", 0), VI_ERROR_PARAMETER3);
    EXPECT_EQ(store(0, 1, "T1.TRC", 2), VI_ERROR_PARAMETER5);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(TraceFile, ChecksTheChannelBeforeTheName) {
    set("DISP:TRAC:STAT2", "0");
    // T1.CFG would be refused as a name too, so this status shows that the channel is looked at
    // first.
    EXPECT_EQ(store(1, 1, "T1.CFG", 0), VQD4K18_ERROR_CHANNEL_NOT_ACTIVE);
    expect_sent(":DISP:TRAC:STAT2?\r");

    // In turn: a wrong extension, nine characters before the dot, a quote that would end the
    // quoted name early, and a carriage return that would end the command.
    const char *bad_names[] = {"TRACE.CFG", "ABCDEFGHI.TRC", "T\"1.TRC", "T\r1.TRC"};
    for (const char *name : bad_names) {
        clear();
        EXPECT_EQ(store(0, 1, name, 0), VI_ERROR_PARAMETER4) << name;
        expect_sent(kChannelQuery);
    }
    clear();
    // Called directly because store() takes a std::string, which cannot carry a null pointer.
    EXPECT_EQ(vqd4k18_readChToFile(vi, 0, 0, nullptr, 0), VI_ERROR_PARAMETER4);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), kChannelQuery);
}

TEST_F(TraceFile, StoredOnTheInstrumentWithTheOverwriteRule) {
    ASSERT_EQ(store(0, 1, "T1.TRC", 0), VI_SUCCESS);
    expect_sent(kChannelQuery + kRunQuery + kStop + kCatalog + "MMEM:STOR:TRAC INT1,\"T1.TRC\"\r" + kRestart + kStatus);
    EXPECT_EQ(instrument_file(*sim, "T1.TRC").size(), 200034u);  // a binary-header record

    // An existing name: refused with overwrite 0, the acquisition left stopped.
    clear();
    // The stored file is T1.TRC, so the name is found in use whatever its case, and from the other
    // channel as well.
    EXPECT_EQ(store(1, 1, "t1.trc", 0), VQD4K18_ERROR_FILENAME_USED);
    expect_sent(":DISP:TRAC:STAT2?\r" + kRunQuery + kStop + kCatalog);
    // A late restart would arrive during this wait and show in the run state.
    sim->wait_idle(200);
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "0");

    // Replaced with overwrite 1: the delete comes before the store.
    set("TRIG:RUN:STAT", "1");
    clear();
    ASSERT_EQ(store(1, 1, "t1.trc", 1), VI_SUCCESS);
    expect_sent(":DISP:TRAC:STAT2?\r" + kRunQuery + kStop + kCatalog + "MMEM:DEL \"t1.trc\"\r" +
                "MMEM:STOR:TRAC INT2,\"t1.trc\"\r" + kRestart + kStatus);
    EXPECT_EQ(setting("TRIG:RUN:STAT"), "1");
}

TEST_F(TraceFile, StoredOnTheComputerThroughTheInstrumentsTemporaryFile) {
    // Must come before the store: it clears the received commands, and the comparison below relies
    // on the simulated trace being the same both times.
    const std::string expected = trace_file_now();
    ASSERT_FALSE(expected.empty());
    ::mkdir((folder / "data").c_str(), 0755);
    const std::string path = folder / "data/t1.trc";
    ASSERT_EQ(store(0, 0, path, 0), VI_SUCCESS);
    // The status is read twice: after the copy, while the temporary file still exists, and again
    // after the restart.
    expect_sent(kChannelQuery + kRunQuery + kStop + "MMEM:STOR:TRAC INT1,\"" + kTemporary + "\"\r" + kCatalog +
                "MMEM:DATA? \"" + kTemporary + "\"\r" + kStatus + "MMEM:DEL \"" + kTemporary + "\"\r" + kRestart +
                kStatus);
    // The file is the block as the instrument sends the file, its own header included.
    EXPECT_EQ(read_bytes(path), block_of(expected));
    // The target lies in a subfolder, so a leftover would be seen both beside the file and in the
    // current folder.
    EXPECT_EQ(folder.names("data"), std::vector<std::string>{"t1.trc"});
    EXPECT_EQ(folder.names(), std::vector<std::string>{"data"});  // nothing in the current folder
    EXPECT_EQ(instrument_file(*sim, kTemporary), "<missing>");
    EXPECT_TRUE(pauses.pauses().empty());
}

TEST_F(TraceFile, OverwriteRuleOnTheComputerKeepsTheEarlierFileUntilTheNewOneIsComplete) {
    write_bytes("T1.TRC", "earlier");
    EXPECT_EQ(store(0, 0, "T1.TRC", 0), VQD4K18_ERROR_FILENAME_USED);
    EXPECT_EQ(read_bytes("T1.TRC"), "earlier");
    expect_sent(kChannelQuery + kRunQuery + kStop);
    sim->wait_idle(200);
    // Nothing follows the stop: the name is refused before a temporary file is stored, and the
    // acquisition is not restarted.
    EXPECT_EQ(sim->received(), kChannelQuery + kRunQuery + kStop);

    // A copy that fails part-way leaves the earlier file as it was, and nothing beside it.
    sim::Fault damaged;
    // The answer begins #6200034. Replacing six characters from index 2 gives #6abcdef, which
    // still announces six digits but holds no length.
    damaged.rewrite_next = [](std::string bytes) { return bytes.replace(2, 6, "abcdef"); };
    sim->set_fault(on_file_answer(damaged));
    const ViStatus status = store(0, 0, "T1.TRC", 1);
    // The fault is lifted before the checks, so it cannot affect what comes after.
    sim->clear_fault();
    EXPECT_EQ(status, VQD4K18_ERROR_INTERPRETING_RESPONSE);
    EXPECT_EQ(read_bytes("T1.TRC"), "earlier");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"T1.TRC"});

    // A complete copy replaces it.
    clear();
    ASSERT_EQ(store(0, 0, "T1.TRC", 1), VI_SUCCESS);
    // A length of 200034 has six digits, hence #6; the earlier text began differently.
    EXPECT_EQ(read_bytes("T1.TRC").substr(0, 2), "#6");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"T1.TRC"});
}

TEST_F(TraceFile, InstrumentHangingUpPartWayKeepsTheEarlierFile) {
    write_bytes("T1.TRC", "earlier");
    sim::Fault hang_up;
    // About a quarter of the 200042 bytes of header and data, so the copy has begun but cannot be
    // complete.
    hang_up.hang_up_next_after = 50000;
    sim->set_fault(on_file_answer(hang_up));
    const ViStatus status = store(0, 0, "T1.TRC", 1);
    sim->clear_fault();
    // VISA errors are negative and its warnings positive, so this accepts any error without naming
    // one.
    EXPECT_LT(status, VI_SUCCESS);
    EXPECT_EQ(read_bytes("T1.TRC"), "earlier");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"T1.TRC"});
}

TEST_F(TraceFile, AStoredTraceReadsBackAsTheChannelReads) {
    ASSERT_EQ(store(0, 0, "T1.TRC", 0), VI_SUCCESS);
    // The two fills differ, so buffers left untouched could not compare equal at the end.
    std::vector<ViReal64> direct(VQD4K18_TRACE_SAMPLES, -1.0), from_file(VQD4K18_TRACE_SAMPLES, -2.0);
    ViInt32 direct_count = 0, file_count = 0;
    ViReal64 direct_start = 1, direct_step = 0, file_start = 1, file_step = 0;
    ASSERT_EQ(vqd4k18_readChToArr(vi, 0, direct.data(), &direct_count, &direct_start, &direct_step), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_readFileToArr(vi, 0, const_cast<ViString>("T1.TRC"), from_file.data(), &file_count, &file_start,
                                    &file_step),
              VI_SUCCESS);
    EXPECT_EQ(file_count, VQD4K18_TRACE_SAMPLES);
    EXPECT_EQ(file_count, direct_count);
    EXPECT_EQ(file_step, direct_step);
    EXPECT_EQ(file_start, direct_start);
    // Exact equality on doubles holds only if both paths turn the samples into volts by the same
    // arithmetic.
    EXPECT_EQ(from_file, direct);
}

}  // namespace
