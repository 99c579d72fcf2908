// The vqd4k18 program's session subcommands end to end: find, idn, raw, the built-in
// simulator, how failures and bad arguments are reported.
#include "support/cli_fixture.h"

#include "sim/commands.h"

#include <unistd.h>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

using Cli = CliTest;

constexpr const char *kIdentity = "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0";

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A self-test that leaves two entries in the error queue, as an instrument with a fault would.
void faulty_self_test(sim::Context &c) {
    c.fail(sim::Error::data_out_of_range);
    c.fail(sim::Error::undefined_header);
    c.answer("0");
}

}  // namespace

TEST_F(Cli, IdnPrintsIdentityRevisionSelfTestAndTheWholeErrorQueue) {
    sim::Simulator::Options options;
    options.extra_rows = {sim::query_row("*TST", faulty_self_test)};
    restart_simulator(options);

    const CliRun r = run({"idn", "--self-test"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("instrument:  ") + kIdentity +
                         "\n"
                         "driver:      Rev 1.0, 07/2007,CVI 7.0\n"
                         "resource:    ASRL7::INSTR\n"
                         "self-test:   0 (No Error)\n"
                         "error queue:\n"
                         "  -222,\"Data out of range\"\n"
                         "  -113,\"Undefined header\"\n");
    EXPECT_TRUE(ends_with(sim->received(), "*IDN?\r*TST?\rSYST:ERR?\rSYST:ERR?\rSYST:ERR?\r"));

    const CliRun json = run({"idn", "--json", "--self-test"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, std::string("{\"instrument\":\"") + kIdentity +
                            "\",\"driver\":\"Rev 1.0, 07/2007,CVI 7.0\",\"resource\":\"ASRL7::INSTR\","
                            "\"self_test\":{\"result\":0,\"message\":\"No Error\"},"
                            "\"error_queue\":[{\"code\":-222,\"message\":\"Data out of range\"},"
                            "{\"code\":-113,\"message\":\"Undefined header\"}]}\n");
}

// The self-test may take 80 s on the instrument: idn runs it only when asked.
TEST_F(Cli, IdnIsQuickAndRunsTheSelfTestOnRequest) {
    EXPECT_EQ(run({"idn"}).exit_code, 0);
    EXPECT_FALSE(contains(sim->received(), "*TST?"));
}

TEST_F(Cli, IdnFailsWhenTheSelfTestFails) {
    sim->with_state([](sim::State &s) { s.self_test_result = 3; });
    const CliRun r = run({"idn", "--self-test"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "self-test:   3 (Self test failed)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "error queue: empty\n")) << r.out;
    EXPECT_TRUE(contains(r.err, message_of(VQD4K18_ERROR_SELF_TEST))) << r.err;
}

TEST_F(Cli, ResourceComesFromTheEnvironmentWhenNotGiven) {
    CliOptions o = options();
    o.environment["VQD4K18_RESOURCE"] = kResource;
    const CliRun r = run_cli({"raw", "*IDN?"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kIdentity) + "\n");
    EXPECT_FALSE(contains(r.err, "simulator")) << r.err;
    // The error queue is read after the command.
    EXPECT_TRUE(ends_with(sim->received(), "FORM INT;FORM:DINT 1\r*ESR?\r*IDN?\rSYST:ERR?\r"));
}

TEST_F(Cli, WithNoInstrumentNamedTheBuiltInSimulatorAnswers) {
    const CliRun idn = run_builtin({"idn"});
    EXPECT_EQ(idn.exit_code, 0) << idn.err;
    EXPECT_TRUE(contains(idn.out, std::string("instrument:  ") + kIdentity + "\n")) << idn.out;
    EXPECT_TRUE(contains(idn.err, "built-in simulator")) << idn.err;
    EXPECT_TRUE(contains(idn.err, "at ASRL/dev/pts/")) << idn.err;
    EXPECT_TRUE(sim->received().empty()) << "the test's own simulator was not to be touched";
}

// find looks for an instrument attached to this computer: with no resource named and none
// attached (every port of the search mapped to a missing device) it says so, and the
// built-in simulator, which would always answer, is not started.
TEST_F(Cli, FindWithNothingAttachedSaysNoneWasFound) {
    ports.remove(kPort);
    const CliRun r = run_builtin({"find"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, "vqd4k18 find: no instrument found: none answered on serial ports 2 to 19\n");
}

TEST_F(Cli, FindReportsThePortTheSerialSearchSettledOn) {
    ports.remove(kPort);
    ports.assign(11, sim->device_path());
    const CliRun r = run_cli({"--resource", "usb", "find"}, options());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "found:      ASRL11::INSTR\ndevice:     " + sim->device_path() + "\ninstrument: " + kIdentity + "\n");
    // What find prints opens the instrument again.
    EXPECT_EQ(run_cli({"--resource", "ASRL11::INSTR", "idn"}, options()).exit_code, 0);
    // The search probes at 921600 baud with its own probe, then the session goes on.
    EXPECT_EQ(sim->received().compare(0, 7, "\r*IDN?\r"), 0);
}

// A line that another program holds is named as such, with its device and its holder.
TEST_F(Cli, APortInUseIsSaidToBeInUse) {
    ViSession holder = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &holder), VI_SUCCESS);
    const CliRun r = run({"idn"});
    vqd4k18_close(holder);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("vqd4k18 idn: cannot open ASRL7::INSTR: port in use by another program (" + sim->device_path() +
                              ", held by ",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(ends_with(r.err, ", pid " + std::to_string(::getpid()) + ")\n")) << r.err;
    EXPECT_EQ(run({"idn"}).exit_code, 0) << "free again once closed";
}

// A search that finds nothing names the ports it passed over because another program held them.
TEST_F(Cli, ASearchNamesThePortsItPassedOverAsInUse) {
    ViSession holder = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &holder), VI_SUCCESS);
    const CliRun r = run_cli({"--resource", "USB", "find"}, options());
    vqd4k18_close(holder);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vqd4k18 find: no instrument found: none answered on serial ports 2 to 19\n  port 7 (" +
                         sim->device_path() + ") is in use by another program\n");
}

// Any subcommand's search that finds nothing says so, not that a time-out expired.
TEST_F(Cli, ASearchThatFindsNothingSaysSo) {
    ports.remove(kPort);
    for (const char *subcommand : {"find", "idn"}) {
        const CliRun r = run_cli({subcommand, "--resource", "USB"}, options());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(contains(r.err, "no instrument found: none answered on serial ports 2 to 19")) << r.err;
        EXPECT_FALSE(contains(r.err, message_of(VI_ERROR_TMO))) << r.err;
    }
}

TEST_F(Cli, AMissingInstrumentIsReportedWithTheDriversMessage) {
    ports.remove(9);
    for (const char *subcommand : {"idn", "find"}) {
        const CliRun r = run_cli({"--resource", "ASRL9::INSTR", subcommand}, options());
        EXPECT_EQ(r.exit_code, 1) << subcommand;
        EXPECT_TRUE(contains(r.err, "cannot open ASRL9::INSTR: " + message_of(VI_ERROR_RSRC_NFOUND))) << r.err;
    }
    // A bare device path is not a resource name; the form that opens it is shown.
    const CliRun bare = run_cli({"--resource", "/dev/null", "idn"}, options());
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_TRUE(contains(bare.err, "cannot open /dev/null (a serial device is named ASRL/dev/null::INSTR)")) << bare.err;
}

TEST_F(Cli, RawSendsOneLineAndPrintsTheAnswer) {
    struct Case {
        std::vector<std::string> words;
        const char *sent;
        const char *printed;
    };
    const Case cases[] = {
        {{"raw", "*IDN?"}, "*IDN?\r", "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0\n"},
        {{"raw", "SYST:ERR?"}, "SYST:ERR?\r", "0,\"No error\"\n"},
        {{"raw", "*CLS"}, "*CLS\r", ""},
        {{"raw", "*CLS\r"}, "*CLS\r", ""},               // a carriage return is not doubled
        {{"raw", "FORM", "INT"}, "FORM INT\r", ""},      // words are joined by blanks
        {{"raw", "--read", "*ESR?;*CLS"}, "*ESR?;*CLS\r", "0\n"},
        {{"raw", "--no-read", "*IDN?"}, "*IDN?\r", ""},  // the answer unread is passed over
    };
    for (const Case &c : cases) {
        sim->clear_received();
        const CliRun r = run(c.words);
        EXPECT_EQ(r.exit_code, 0) << c.sent << r.err;
        EXPECT_EQ(r.out, c.printed) << c.sent;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_TRUE(received_ends_with(std::string("*ESR?\r") + c.sent + "SYST:ERR?\r")) << c.sent;
    }
}

// A block answer is read whole by its length, carriage returns inside it included, and the
// bytes that close it too: the very next session opens, identifies and reads a trace.
TEST_F(Cli, RawReadsABlockAnswerWholeAndLeavesTheLineClean) {
    const CliRun shown = run({"raw", "TRAC? INT1"});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::vector<std::string> lines = lines_of(shown.out);
    ASSERT_EQ(lines.size(), 3u) << shown.out;
    EXPECT_EQ(lines[0], "block of 200034 bytes");
    EXPECT_EQ(lines[1].compare(0, 11, "  first 16:"), 0) << lines[1];
    EXPECT_EQ(lines[2].size(), std::string("  last 16: ").size() + 16 * 3 - 1) << lines[2];

    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(kResource), VI_TRUE, &vi), VI_SUCCESS);
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    EXPECT_EQ(vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &start, &interval), VI_SUCCESS);
    EXPECT_EQ(samples, 50000);
    vqd4k18_close(vi);

    // --out keeps the block's data: the trace record, read back by the next raw as it came.
    const CliRun saved = run({"raw", "TRAC? INT2", "--out", "trace.bin"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "200034 bytes written to trace.bin\n");
    const std::string record = read_whole_file(folder.file("trace.bin"));
    ASSERT_EQ(record.size(), 200034u);
    EXPECT_NE(record.find('\r'), std::string::npos) << "a record with carriage returns in it";
    const CliRun again = run({"raw", "TRAC? INT2", "--out", "trace.bin"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(contains(again.err, "'trace.bin' exists: give --overwrite to replace it")) << again.err;
    EXPECT_EQ(run({"raw", "TRAC? INT2", "--out", "trace.bin", "--overwrite"}).exit_code, 0);
    EXPECT_EQ(read_whole_file(folder.file("trace.bin")), record);
    EXPECT_EQ(run({"raw", "*IDN?"}).out, std::string(kIdentity) + "\n");

    // A block inside a compound answer is read by its length too.
    const CliRun compound = run({"raw", "*IDN?;TRAC? INT2", "--out", "both.bin"});
    ASSERT_EQ(compound.exit_code, 0) << compound.err;
    EXPECT_EQ(read_whole_file(folder.file("both.bin")), std::string(kIdentity) + ";#6200034" + record);
    EXPECT_EQ(run({"raw", "*IDN?"}).out, std::string(kIdentity) + "\n");
}

// What the instrument refused is read from its error queue after the command: exit 1 with its
// words, also for a query the instrument does not answer.
TEST_F(Cli, RawOfARefusedCommandExitsOneWithTheInstrumentsError) {
    const CliRun refused = run({"raw", "BOGUS:CMD 1"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_EQ(refused.err, "vqd4k18 raw: the instrument refused 'BOGUS:CMD 1':\n-113,\"Undefined header\"\n");

    const CliRun query = run({"raw", "BOGUS?"});
    EXPECT_EQ(query.exit_code, 1);
    EXPECT_TRUE(contains(query.err, "-113,\"Undefined header\"")) << query.err;

}

// --trace logs the session's exchanges, appended to the file, or to standard error with -.
TEST_F(Cli, TraceLogsEveryExchange) {
    ASSERT_EQ(run({"--trace", "io.log", "raw", "*IDN?"}).exit_code, 0);
    const std::string first = read_whole_file(folder.file("io.log"));
    for (const char *part : {"*IDN?\\r\"", "SYST:ERR?\\r\"", "0,\\\"No error\\\"\\r\""})
        EXPECT_TRUE(contains(first, part)) << part << " in " << first;
    ASSERT_EQ(run({"raw", "*CLS", "--trace=io.log"}).exit_code, 0);
    const std::string both = read_whole_file(folder.file("io.log"));
    EXPECT_EQ(both.compare(0, first.size(), first), 0) << "appended";
    EXPECT_TRUE(contains(both.substr(first.size()), "*CLS\\r\"")) << both;

    const CliRun to_error = run({"--trace", "-", "raw", "*IDN?"});
    EXPECT_EQ(to_error.out, std::string(kIdentity) + "\n");
    EXPECT_TRUE(contains(to_error.err, "*IDN?\\r\"")) << to_error.err;
}

TEST_F(Cli, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    const Case cases[] = {
        {{}, "missing a subcommand"},
        {{"fly"}, "'fly' is not a subcommand"},
        {{"idn", "--bogus"}, "unknown option --bogus"},
        {{"idn", "extra"}, "unexpected argument 'extra'"},
        {{"find", "--resource"}, "option --resource needs a value"},
        {{"idn", "--trace"}, "option --trace needs a value"},
        {{"raw"}, "missing the command"},
        {{"raw", "--read", "--no-read", "*IDN?"}, "--read and --no-read exclude each other"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"--resource", kResource};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun r = run_cli(words, options());
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(Cli, EverySubcommandDescribesItself) {
    const CliRun top = run_builtin({"--help"});
    EXPECT_EQ(top.exit_code, 0);
    for (const std::string name : {"find", "idn", "acquire", "setup", "file", "measure", "cursors", "raw"}) {
        EXPECT_TRUE(contains(top.out, "  " + name + " ")) << top.out;
        const CliRun r = run({name, "--help"});
        EXPECT_EQ(r.exit_code, 0) << name;
        const std::string head = "usage: vqd4k18 " + name + " ";
        EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
        EXPECT_TRUE(contains(r.out, "--resource NAME")) << name;
        EXPECT_TRUE(contains(r.out, "--overwrite")) << name << ": the one overwrite rule";
    }
    const CliRun version = run_builtin({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "vqd4k18 " VQD4K18_PROJECT_VERSION "\n");
    EXPECT_TRUE(sim->received().empty());
}
