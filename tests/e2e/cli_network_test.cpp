// The vqd4k18 program with --resource naming a raw socket or a VXI-11 instrument: every
// subcommand that talks to the instrument prints what it prints over the serial line to the same
// instrument.
#include "support/cli_fixture.h"
#include "support/files_support.h"
#include "support/lan_instrument.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// What a run printed, less the line naming the resource it opened (which differs by transport).
std::string without_resource_line(const std::string &text) {
    std::string out;
    // Each kept line gets its newline back, and both sides of a comparison pass through here, so
    // the two texts stay comparable.
    for (const std::string &line : lines_of(text))
        if (line.rfind("resource:", 0) != 0) out += line + "\n";
    return out;
}

// One simulator is reached in three ways: by its serial line as kResource, by a raw socket, and
// through a VXI-11 server put in front of it.
class CliNetwork : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Port 0 lets the system pick a free port, so tcp_port() can be read only once listening
        // has begun. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
        socket_resource = "TCPIP::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET";
        lan = std::make_unique<LanServer>(*sim);
        ASSERT_TRUE(lan->started());
    }
    void TearDown() override {
        // The server was built on the simulator, so it goes first, in the reverse of SetUp.
        // Resetting an empty pointer does nothing, which covers a SetUp that stopped early.
        lan.reset();
        CliTest::TearDown();
    }
    CliRun run_on(const std::string &resource, std::vector<std::string> arguments) {
        // The option goes ahead of the subcommand: {"idn"} becomes --resource, the name, idn. The
        // vector is a copy, so the caller can reuse its list for the next transport.
        arguments.insert(arguments.begin(), {"--resource", resource});
        return run_cli(arguments, options());
    }
    std::string socket_resource;
    std::unique_ptr<LanServer> lan;
};

TEST_F(CliNetwork, EverySubcommandPrintsWhatItPrintsOverTheSerialLine) {
    write_bytes(folder.file("PUT.BIN"), "\r\n#9 not a block\r");
    // Order matters: save comes before recall, put before get, and cursors set before read. Each
    // command runs three times in the same folder, hence --overwrite wherever a file is written.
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
        {"cursors", "set", "--t1", "100pos", "--t2", "900pos"},
        {"cursors", "read"},
        {"raw", "*IDN?"},
        {"raw", "TRAC?", "INT1"},
    };
    for (const auto &arguments : cases) {
        const CliRun serial = run_on(kResource, arguments);
        EXPECT_EQ(serial.exit_code, 0) << arguments[0] << ": " << serial.err;
        for (const std::string &resource : {socket_resource, lan->resource()}) {
            const CliRun network = run_on(resource, arguments);
            EXPECT_EQ(network.exit_code, 0) << resource << " " << arguments[0] << ": " << network.err;
            EXPECT_EQ(without_resource_line(network.out), without_resource_line(serial.out)) << resource << " " << arguments[0];
            EXPECT_EQ(network.err, serial.err) << resource << " " << arguments[0];
        }
    }
    // The links are waited for before the counts are compared, since a session left open on the
    // server would show as more created than destroyed.
    EXPECT_TRUE(lan->server.wait_links_destroyed(2000));
    EXPECT_EQ(lan->server.links_destroyed(), lan->server.links_created());
    EXPECT_EQ(read_whole_file(folder.file("PUT.BIN")), "\r\n#9 not a block\r");
}

}  // namespace
