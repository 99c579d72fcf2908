// Reading a trace file into volts: from the instrument's file store and from the computer.
#include "sim/trace.h"
#include "support/helpers.h"
#include "support/waveform_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Checks vqd4k18_readFileToArr for both sources: drive 1 reads from the instrument, by a listing
// and then a data query, and drive 0 reads a file of the computer. The expected volts come from
// reading the same input directly with read_channel. Files of the computer are written into a
// temporary folder, while traces on the instrument are stored by a raw command first. Failures are
// told apart by when they show: bad parameters before anything is sent, missing files next, bad
// content last.
class ReadFile : public WaveformTest {
protected:
    std::string computer_file(const std::string &name, const std::string &content) {
        const std::string path = folder.file(name);
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // file before the driver opens it. Binary mode keeps the bytes of the block as they are.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void store_on_instrument(const char *command) {
        ASSERT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>(command)), VI_SUCCESS);
        // The raw write returns without waiting for the store command to be handled. Waiting here
        // and then clearing keeps that command out of the bytes the tests compare.
        ASSERT_TRUE(sim->wait_for_command("MMEM:STOR:TRAC", 3000));
        clear();
    }

    TemporaryFolder folder;
};

}  // namespace

TEST_F(ReadFile, StoredTraceReadsBackAsTheChannelDoes) {
    store_on_instrument("MMEM:STOR:TRAC INT1,\"T1.TRC\"\r");
    // Stored as T1.TRC and asked for as t1.trc: the listing is matched without regard to case, and
    // the query carries the name as the caller wrote it.
    const Trace from_file = read_file(1, "t1.trc");
    ASSERT_EQ(from_file.status, VI_SUCCESS);
    expect_sent("MMEM:CAT?\rMMEM:DATA? \"t1.trc\"\r*ESR?\r");
    const Trace direct = read_channel(0);
    ASSERT_EQ(direct.status, VI_SUCCESS);
    EXPECT_EQ(from_file.count, direct.count);
    EXPECT_EQ(from_file.x_increment, direct.x_increment);
    EXPECT_EQ(from_file.volts, direct.volts);
    expect_signal(from_file, 1);
    expect_session_reads_answers();
}

TEST_F(ReadFile, NameNotInTheListingIsNotQueried) {
    store_on_instrument("MMEM:STOR:TRAC INT2,\"DATA.TRC\"\r");
    // A.TRC and ATA.TRC are both endings of the stored DATA.TRC, so a plain substring search in
    // the listing would find them. The whole name has to match.
    for (const char *name : {"A.TRC", "ATA.TRC", "OTHER.TRC"}) {
        EXPECT_EQ(read_file(1, name).status, VQD4K18_ERROR_FILE_NOT_AVAILABLE) << name;
        expect_sent("MMEM:CAT?\r");
        clear();
    }
}

TEST_F(ReadFile, BadNamesAndDrivesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        ViInt16 drive;
        const char *name;
        ViStatus status;
    };
    // The name is sent between quotes in a command ended by a carriage return, so either character
    // inside it would break the command. The other rows have a wrong or missing extension, nine
    // characters before the dot, or a path on drive 1.
    const Case cases[] = {
        {2, "T1.TRC", VI_ERROR_PARAMETER2},       {-1, "T1.TRC", VI_ERROR_PARAMETER2},
        {1, "TRACE.CFG", VI_ERROR_PARAMETER3},    {1, "ABCDEFGHI.TRC", VI_ERROR_PARAMETER3},
        {1, "T\".TRC", VI_ERROR_PARAMETER3},      {1, "T\r1.TRC", VI_ERROR_PARAMETER3},
        {1, "c:\\dir\\ab.trc", VI_ERROR_PARAMETER3}, {0, "TRACE", VI_ERROR_PARAMETER3},
    };
    for (const Case &c : cases) EXPECT_EQ(read_file(c.drive, c.name).status, c.status) << c.name;
    Trace t;
    // Called directly, since read_file passes valid pointers of its own.
    EXPECT_EQ(vqd4k18_readFileToArr(vi, 1, nullptr, t.volts.data(), &t.count, &t.x_start, &t.x_increment),
              VI_ERROR_PARAMETER3);
    EXPECT_EQ(vqd4k18_readFileToArr(vi, 1, const_cast<ViString>("T1.TRC"), nullptr, &t.count, &t.x_start,
                                    &t.x_increment),
              VI_ERROR_PARAMETER4);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

// A computer trace file holds the block as the instrument sends the file: its own header first.
TEST_F(ReadFile, ComputerFileHoldingTheInstrumentsBlock) {
    // The simulator counts inputs from 1 and the driver from 0, so input 2 here is read_channel(1)
    // below.
    const std::string block = sim->with_state([](sim::State &s) { return sim::acquired(s, 2).binary_record(); });
    const std::string path = computer_file("t2.trc", block);
    const Trace from_file = read_file(0, path);
    ASSERT_EQ(from_file.status, VI_SUCCESS);
    // Nothing is read from the instrument, yet the closing status check is still sent.
    expect_sent("*ESR?\r");
    const Trace direct = read_channel(1);
    ASSERT_EQ(direct.status, VI_SUCCESS);
    EXPECT_EQ(from_file.volts, direct.volts);
}

TEST_F(ReadFile, ComputerFileProblems) {
    EXPECT_EQ(read_file(0, folder.file("missing.trc")).status, VQD4K18_ERROR_FILE_NOT_AVAILABLE);
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");  // not even the status check

    const std::string block = sim->with_state([](sim::State &s) { return sim::acquired(s, 1).binary_record(); });
    struct Case {
        const char *name;
        std::string content;
    };
    // All three files can be opened, so the fault lies in the content: a block one byte short, no
    // bytes at all, and text without a block. An empty file is thus not the same as a missing one.
    const Case cases[] = {
        {"cut.trc", block.substr(0, block.size() - 1)},
        {"empty.trc", ""},
        {"text.trc", "not a trace at all"},
    };
    for (const Case &c : cases) {
        Trace t = read_file(0, computer_file(c.name, c.content));
        EXPECT_EQ(t.status, VQD4K18_ERROR_FILE_CONTENT_INVALID) << c.name;
        EXPECT_EQ(t.count, -1) << c.name;
    }
    // Creating and removing a file yields a path with a valid .trc name, so the call gets past the
    // name check and fails on the folder itself.
    const std::string folder_as_file = computer_file("folder.trc", "");
    std::remove(folder_as_file.c_str());
    ASSERT_EQ(mkdir(folder_as_file.c_str(), 0700), 0);
    EXPECT_EQ(read_file(0, folder_as_file).status, VQD4K18_ERROR_FILE_NOT_AVAILABLE);  // a folder is no file
    rmdir(folder_as_file.c_str());
}
