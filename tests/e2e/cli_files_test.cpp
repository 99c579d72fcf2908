// vqd4k18 setup and file end to end: setup files on both drives, copies in both directions,
// stored traces, the overwrite rule, and names refused before anything is sent.
#include "support/cli_fixture.h"
#include "support/files_support.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using CliFiles = CliTest;

}  // namespace

// Saves, is refused, overwrites, then recalls, all on the computer drive, which is the default
// when --drive is not given.
TEST_F(CliFiles, SetupSavedToTheComputerIsRecalledAsItCame) {
    const CliRun saved = run({"setup", "save", "bench.cfg"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "saved setup to computer bench.cfg\n");
    const std::string setup = read_whole_file(folder.file("bench.cfg"));
    // More than six bytes, so the file holds more than a bare block header. The # checked next
    // opens that header, which is kept in the file.
    ASSERT_GT(setup.size(), 6u);
    EXPECT_EQ(setup[0], '#');

    // An existing file is kept unless asked otherwise, and the refusal says how.
    const CliRun again = run({"setup", "save", "bench.cfg"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "vqd4k18 setup: 'bench.cfg' exists: give --overwrite to replace it\n");
    EXPECT_EQ(run({"setup", "save", "bench.cfg", "--overwrite"}).exit_code, 0);

    // Leaves only the recall's bytes for the check below.
    sim->clear_received();
    const CliRun recalled = run({"setup", "recall", "bench.cfg"});
    EXPECT_EQ(recalled.exit_code, 0) << recalled.err;
    EXPECT_EQ(recalled.out, "recalled setup from computer bench.cfg\n");
    // The file is read again because the --overwrite run wrote it anew. Its bytes, block header
    // included, must go out unchanged between SYST:SET and the closing \r.
    EXPECT_TRUE(contains(sim->received(), "SYST:SET " + read_whole_file(folder.file("bench.cfg")) + "\r"));
}

// With --drive instrument the setup stays on the instrument: the program sends the quoted name in
// a store or load command and no setup data crosses the line.
TEST_F(CliFiles, SetupOnTheInstrument) {
    const CliRun saved = run({"setup", "save", "S1.CFG", "--drive", "instrument"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_TRUE(contains(sim->received(), "MMEM:STORE:STATE \"S1.CFG\"\r"));
    // instrument_file gives "<missing>" for a name it does not find, so any other content means
    // the setup was stored.
    EXPECT_NE(instrument_file(*sim, "S1.CFG"), "<missing>");

    const CliRun recalled = run({"setup", "recall", "S1.CFG", "--drive", "instrument"});
    EXPECT_EQ(recalled.exit_code, 0) << recalled.err;
    EXPECT_TRUE(contains(sim->received(), "MMEM:LOAD:STATE \"S1.CFG\"\r"));

    // The name is well formed, so the absence shows only when the instrument is asked. That makes
    // it exit code 1 with the driver's message, not a usage error.
    const CliRun absent = run({"setup", "recall", "NONE.CFG", "--drive", "instrument"});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_TRUE(contains(absent.err, "recalling the setup from NONE.CFG: " +
                                         message_of(VQD4K18_ERROR_FILE_NOT_AVAILABLE)))
        << absent.err;
}

TEST_F(CliFiles, AFileCopiedToTheInstrumentComesBackTheSame) {
    std::string content;
    // Letters at even places and \r at odd ones: a, \r, c, \r, e and so on, 99 bytes in all. As \r
    // also ends a command, a copy that stopped at the first one would come back cut short.
    for (int i = 0; i < 99; ++i) content += static_cast<char>(i % 2 ? '\r' : 'a' + i % 26);
    // The source lives outside the program's current folder, so the later get can create NOTES.TXT
    // there without meeting it.
    TemporaryFolder elsewhere;
    write_bytes(elsewhere.file("NOTES.TXT"), content);

    // Given a whole path, put uses only its last part as the instrument name.
    const CliRun put = run({"file", "put", elsewhere.file("NOTES.TXT")});
    ASSERT_EQ(put.exit_code, 0) << put.err;
    EXPECT_EQ(put.out, "copied " + elsewhere.file("NOTES.TXT") + " to instrument file NOTES.TXT\n");
    // #299 is the block header: 2 digits of length follow, and the length is 99. Changing the size
    // of the content means changing this text as well.
    EXPECT_TRUE(contains(sim->received(), "MMEM:DATA \"NOTES.TXT\", #299" + content + "\r"));

    // Here the refusal comes from the instrument's own file, with the driver's message for a used
    // name. The kept case further down is about the computer file instead, and its message names
    // no driver status.
    const CliRun again = run({"file", "put", elsewhere.file("NOTES.TXT")});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(contains(again.err, message_of(VQD4K18_ERROR_FILENAME_USED))) << again.err;
    EXPECT_TRUE(contains(again.err, "give --overwrite to replace it")) << again.err;

    const CliRun get = run({"file", "get", "NOTES.TXT"});
    ASSERT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(read_whole_file(folder.file("NOTES.TXT")), content);
    const CliRun kept = run({"file", "get", "NOTES.TXT"});
    EXPECT_EQ(kept.exit_code, 1);
    EXPECT_EQ(kept.err, "vqd4k18 file: 'NOTES.TXT' exists: give --overwrite to replace it\n");
    EXPECT_EQ(run({"file", "get", "NOTES.TXT", "--overwrite"}).exit_code, 0);
}

// Stores channel 2 through the program, then reads the file and the live channel through the
// driver and expects the same samples.
TEST_F(CliFiles, StoredTracesReadBackAsTheChannel) {
    const CliRun stored = run({"file", "store-trace", "t2.trc", "--channel", "2"});
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_EQ(stored.out, "stored the trace of channel 2 in computer file t2.trc\n");
    EXPECT_TRUE(contains(sim->received(), "MMEM:STOR:TRAC INT2,"));

    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &vi), VI_SUCCESS);
    // Both arrays are sized for a whole trace before the driver is given their addresses.
    std::vector<ViReal64> from_file(VQD4K18_TRACE_SAMPLES), from_channel(VQD4K18_TRACE_SAMPLES);
    ViInt32 file_samples = 0, channel_samples = 0;
    ViReal64 start = 0, file_interval = 0, channel_interval = 0;
    std::string path = folder.file("t2.trc");
    // The driver takes a non-const name, hence &path[0] on a local string and not a temporary's
    // c_str().
    EXPECT_EQ(vqd4k18_readFileToArr(vi, 0, &path[0], from_file.data(), &file_samples, &start, &file_interval),
              VI_SUCCESS);
    // The driver counts channels from 0, so 1 here is the program's --channel 2. This call also
    // overwrites start, which is why the two start times are not compared.
    EXPECT_EQ(vqd4k18_readChToArr(vi, 1, from_channel.data(), &channel_samples, &start, &channel_interval),
              VI_SUCCESS);
    // Ends the test's own session before the program is run again on the same instrument.
    vqd4k18_close(vi);
    EXPECT_EQ(file_samples, 50000);
    EXPECT_EQ(file_samples, channel_samples);
    EXPECT_EQ(file_interval, channel_interval);
    // Compared exactly, without a tolerance: the file and the channel must decode to identical
    // doubles.
    EXPECT_EQ(from_file, from_channel);

    // No --channel is given, so channel 1 is stored, as INT1 in the command shows.
    const CliRun on_instrument = run({"file", "store-trace", "T1.TRC", "--drive", "instrument"});
    EXPECT_EQ(on_instrument.exit_code, 0) << on_instrument.err;
    EXPECT_TRUE(contains(sim->received(), "MMEM:STOR:TRAC INT1,\"T1.TRC\"\r"));
}

// Every row must be turned down from its words alone, with exit code 2 and a message that names
// the fault.
TEST_F(CliFiles, BadNamesAndWordsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    // ABCDEFGHI.CFG has 13 characters, one over the limit, and its row gives no drive, so the
    // limit holds for computer files too. Folders are different: dir/A.CFG is refused for the
    // instrument, while a computer path may have them. Quotes and control characters matter
    // because the name travels between quotes in a command that ends at \r.
    const Case cases[] = {
        {{"setup"}, "missing save or recall"},
        {{"setup", "keep", "A.CFG"}, "action: 'keep' is not one of save or recall"},
        {{"setup", "save"}, "missing the setup file"},
        {{"setup", "save", "A.TRC"}, "'A.TRC': the file name must end in .CFG"},
        {{"setup", "save", "A.CFG", "B.CFG"}, "unexpected argument 'B.CFG'"},
        {{"setup", "recall", "A.CFG", "--overwrite"}, "--overwrite belongs to save"},
        {{"setup", "save", "ABCDEFGHI.CFG"}, "at most 12 characters"},
        {{"setup", "save", "dir/A.CFG", "--drive", "instrument"}, "an instrument file name has no folder"},
        {{"setup", "save", "A\".CFG", "--drive", "instrument"}, "cannot hold quotes or control characters"},
        {{"setup", "save", "A.CFG", "--drive", "usb"}, "--drive: 'usb' is not one of computer or instrument"},
        {{"file"}, "missing get, put, store-trace or list"},
        {{"file", "list", "A.TXT"}, "unexpected argument 'A.TXT'"},
        {{"file", "get"}, "missing the file"},
        {{"file", "get", "sub/A.TXT"}, "an instrument file name has no folder"},
        {{"file", "get", "A\r.TXT"}, "cannot hold quotes or control characters"},
        {{"file", "get", "A.TXT", "--drive", "instrument"}, "--channel and --drive belong to store-trace"},
        {{"file", "store-trace", "T.CFG"}, "'T.CFG': the file name must end in .TRC"},
        {{"file", "store-trace", "T.TRC", "--channel", "0"}, "--channel: '0' is not one of 1 or 2"},
    };
    for (const Case &c : cases) {
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // Checked once, after the loop, and so for all the rows together.
    EXPECT_TRUE(sim->received().empty());
}

// The totals follow from the sizes put in: 99 + 1234 = 1333 bytes used, and 4194304 - 1333 =
// 4192971 free.
TEST_F(CliFiles, ListShowsTheInstrumentsCatalog) {
    const CliRun empty = run({"file", "list"});
    ASSERT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "0 files, 0 bytes used, 4194304 bytes free\n");
    EXPECT_TRUE(contains(sim->received(), "MMEM:CAT?\r"));

    put_instrument_file(*sim, "NOTES.TXT", std::string(99, 'a'));
    put_instrument_file(*sim, "S1.CFG", std::string(1234, 'b'));
    const CliRun two = run({"file", "list"});
    ASSERT_EQ(two.exit_code, 0) << two.err;
    // The whole output is compared, so the right-aligned sizes and the closing note are part of
    // the contract. The note does not appear in the empty listing above.
    EXPECT_EQ(two.out,
              "NOTES.TXT            99 bytes\n"
              "S1.CFG             1234 bytes\n"
              "2 files, 1333 bytes used, 4192971 bytes free\n"
              "(sizes on the instrument: a trace or setup file copied to the computer keeps its block header,\n"
              " #<digits><length>, and is that much larger there)\n");
}

// get copies to the path named, in any folder, and refuses an instrument name that would lead
// out of it.
TEST_F(CliFiles, GetCopiesToThePathNamed) {
    put_instrument_file(*sim, "NOTES.TXT", "hello");
    TemporaryFolder elsewhere;
    const CliRun get = run({"file", "get", "NOTES.TXT", "--to", elsewhere.file("copy.txt")});
    ASSERT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(get.out, "copied instrument file NOTES.TXT to " + elsewhere.file("copy.txt") + "\n");
    EXPECT_EQ(read_whole_file(elsewhere.file("copy.txt")), "hello");
    // Naming a path with --to replaces the default copy in the current folder; it does not add a
    // second one.
    EXPECT_TRUE(folder.names().empty()) << "nothing in the current folder";
    EXPECT_EQ(run({"file", "get", "NOTES.TXT", "--to", elsewhere.file("copy.txt")}).exit_code, 1);
    // put does not take --to. File x does not exist either, yet the exit code is 2 and not 1, so
    // the options are judged before the file is opened.
    EXPECT_EQ(run({"file", "put", "x", "--to", "y"}).exit_code, 2);
}

// A computer file that cannot be read or written is reported with the system's reason before
// anything is sent, not with a driver status.
TEST_F(CliFiles, LocalFileErrorsGiveTheSystemsReason) {
    // These commands are well formed, so they end with 1 and not 2. The last two rows would fetch
    // data from the instrument, and the path is still tried first, so nothing is fetched that
    // could not be saved.
    const struct {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"file", "put", "missing.txt"}, "vqd4k18 file: cannot read missing.txt: No such file or directory\n"},
        {{"setup", "recall", "none.cfg"}, "vqd4k18 setup: cannot read none.cfg: No such file or directory\n"},
        {{"setup", "save", "no/such/a.cfg"}, "vqd4k18 setup: cannot write no/such/a.cfg: No such file or directory\n"},
        {{"file", "store-trace", "no/such/t.trc"},
         "vqd4k18 file: cannot write no/such/t.trc: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        // Compared whole, so no driver status may be added. The reason is the system's text for a
        // missing file or folder.
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_TRUE(sim->received().empty());
}
