// The vqd4k18 program with --resource naming a raw socket: every subcommand that talks to the
// instrument prints what it prints over the serial line to the same instrument.
#include "support/cli_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// The serial line and the TCP socket lead to the same simulator, so state left by one run is there
// for the next, whichever transport it uses.
class CliSocket : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Port 0 asks the system for a free port; the resource name can be built only after
        // listening has started, when the number is known.
        ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
        socket_resource = "TCPIP::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET";
    }
    CliRun run_on(const std::string &resource, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--resource", resource});
        return run_cli(arguments, options());
    }
    std::string socket_resource;
};

TEST_F(CliSocket, EverySubcommandPrintsWhatItPrintsOverTheSerialLine) {
    {
        // Binary mode keeps the carriage return and newline as written. The block closes the file
        // before any run reads it, because fputs may still hold the text in its buffer.
        std::FILE *file = std::fopen(folder.file("PUT.BIN").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("\r\n#9 not a block\r", file);
        std::fclose(file);
    }
    // Later entries rely on earlier ones: recall needs the saved setup, get needs the file that
    // was put. Every entry runs twice, so those that write files carry --overwrite.
    const std::vector<std::vector<std::string>> cases = {
        {"idn"},
        {"acquire", "--timebase", "500us", "--range", "4V", "--csv", "wave.csv", "--overwrite"},
        {"setup", "save", "bench.cfg", "--overwrite"},
        {"setup", "recall", "bench.cfg"},
        {"file", "put", "PUT.BIN", "--overwrite"},
        {"file", "list"},
        {"file", "get", "PUT.BIN", "--overwrite"},
        {"file", "store-trace", "CH1.TRC", "--overwrite"},
        {"measure", "ptp", "freq"},
        {"cursors", "set", "--t1", "100", "--t2", "900"},
        {"cursors", "read"},
        {"raw", "*IDN?"},
        {"raw", "TRAC?", "INT1"},
    };
    for (const auto &arguments : cases) {
        const CliRun serial = run_on(kResource, arguments);
        const CliRun socket = run_on(socket_resource, arguments);
        EXPECT_EQ(serial.exit_code, 0) << arguments[0] << ": " << serial.err;
        EXPECT_EQ(socket.exit_code, 0) << arguments[0] << ": " << socket.err;
        EXPECT_EQ(socket.out, serial.out) << arguments[0];
        EXPECT_EQ(socket.err, serial.err) << arguments[0];
    }
    // The get case names the same file as put, so this checks that carriage returns and a leading
    // "#9" survive the transfers.
    EXPECT_EQ(read_whole_file(folder.file("PUT.BIN")), "\r\n#9 not a block\r");
}

}  // namespace
