// The vqd4k18-sim program as a user starts it: its options for faults and signals, and the
// record of every byte it receives, seen from a client in another process.
#include "support/cli_runner.h"
#include "support/helpers.h"
#include "support/pty_client.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <cmath>
#include <string>
#include <vector>

namespace vqd4k18::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// Member order matters: program is declared first, so it is started before client asks for its
// device path, and client is destroyed before the program it talks to.
struct Served {
    explicit Served(const std::vector<std::string> &arguments) : program(arguments), client(program.device_path()) {}
    SimProcess program;
    PtyClient client;
};

struct AnswerCase {
    std::vector<std::string> arguments;
    const char *query;
    const char *answer;
};

TEST(SimProgram, FaultOptionsShapeTheAnswers) {
    // In the third row the fault waits for *IDN, so *TST? is answered in full and the next answer
    // stops after three bytes, without its carriage return.
    const AnswerCase cases[] = {
        {{"--idn", "ACME,DSO-1,1,1.0"}, "*IDN?", "ACME,DSO-1,1,1.0\r"},
        {{"--self-test=4"}, "*TST?", "4\r"},
        {{"--next-answer-to", "*IDN", "--cut-next-after", "3"}, "*TST?\r*IDN?", "0\rVQD"},
        {{"--silent"}, "*IDN?", ""},
    };
    for (const AnswerCase &c : cases) {
        Served served(c.arguments);
        ASSERT_TRUE(served.client.ok()) << c.arguments[0];
        ASSERT_TRUE(served.client.send(std::string(c.query) + "\r"));
        // Reads for a fixed time instead of up to a carriage return, which the cut and silent rows
        // never send.
        EXPECT_EQ(served.client.read_for(300), c.answer) << c.arguments[0];
    }
}

TEST(SimProgram, GarbageAndDelay) {
    {
        // The inner block ends this program before the delayed one starts.
        Served served({"--garbage"});
        const std::string answer = served.client.query("*TST?");
        // The normal answer is a number, so garbage without digits cannot be mistaken for a
        // result; the terminator still arrives.
        EXPECT_EQ(answer.find_first_of("0123456789"), std::string::npos) << answer;
        EXPECT_EQ(answer.back(), '\r');
    }
    Served served({"--delay", "150"});
    const auto start = Clock::now();
    EXPECT_EQ(served.client.query("*TST?"), "0\r");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

// std::stod ignores the trailing carriage return but throws when the answer holds no number.
double reading(PtyClient &client, const std::string &query) { return std::stod(client.query(query)); }

TEST(SimProgram, SignalOptionsSetTheInputs) {
    Served served({"--frequency1", "2500", "--offset1=0.25", "--shape2", "sine", "--amplitude2", "0.5"});
    PtyClient &client = served.client;
    EXPECT_NEAR(reading(client, "MEAS:FREQ? INT1"), 2500, 2.5);
    EXPECT_NEAR(reading(client, "MEAS:VOLT? INT1"), 0.25, 0.01);
    // The option gives the peak, the measurement the full swing: a sine of amplitude 0.5 runs from
    // -0.5 to 0.5, which is 1.0.
    EXPECT_NEAR(reading(client, "MEAS:AMPL? INT2"), 1.0, 0.01);
}

TEST(SimProgram, RecordsEveryByteReceivedAsItArrives) {
    TemporaryFolder folder;
    const std::string record = folder.file("received.bin");
    Served served({"--record", record});
    // The s suffix keeps the zero byte, where a plain literal would end the string. The block
    // header #14 announces four bytes, so the return, zero, line feed and return after it are
    // data, and only the next return ends the command.
    const std::string sent = "*IDN?\r:FORM:DINT 1;*ESR?\rMMEM:DATA \"A.TXT\",#14\r\0\n\r\r*OPC?\r"s;
    ASSERT_TRUE(served.client.send(sent));
    EXPECT_EQ(served.client.read_answer().find("VQD4k18"), 0u);
    EXPECT_EQ(served.client.read_answer(), "128\r");
    // This answer shows that everything sent before it has been handled, so the record can be
    // compared.
    ASSERT_EQ(served.client.read_answer(), "1\r");
    EXPECT_EQ(read_whole_file(record), sent);
}

TEST(SimProgram, KeepsItsFileStoreInAFolderAcrossRuns) {
    TemporaryFolder folder;
    const std::string store = folder.file("store");  // made by the program
    // Seven data bytes, with a line end, a semicolon and a zero byte among them, none of which may
    // split the command.
    const std::string file = "MMEM:DATA \"notes.txt\",#17a\r\nb;\0c\r"s;
    {
        // Leaving this block ends the first run, which frees the folder for the second.
        Served served({"--state", store});
        ASSERT_TRUE(served.client.send(file + "MMEM:DATA \"GONE.TXT\",#11x\rMMEM:STOR:STAT \"S1.CFG\"\r"
                                              "MMEM:DEL \"gone.txt\"\r"));
        // Confirms that the stores and the delete are finished; 128 is the power-on bit with no
        // error bit beside it.
        ASSERT_EQ(served.client.query("*OPC?;*ESR?"), "1;128\r");
    }
    // Names are stored in upper case, and the lock file remains after the program has ended.
    EXPECT_EQ(folder.names("store"), (std::vector<std::string>{".lock-vqd4k18-sim", "NOTES.TXT", "S1.CFG"}));
    EXPECT_EQ(read_whole_file(store + "/NOTES.TXT"), "a\r\nb;\0c"s);
    // What a killed run leaves half-written goes; what is no stored file stays, unread.
    std::ofstream(store + "/.vqd4k18-sim.Ab12Cd") << "half";
    std::ofstream(store + "/notes 2.txt") << "mine";

    Served served({"--state", store});
    ASSERT_TRUE(served.client.ok());
    const std::string catalog = served.client.query("MMEM:CAT?");
    EXPECT_NE(catalog.find("\"NOTES.TXT,,7\""), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("\"S1.CFG,,"), std::string::npos) << catalog;
    EXPECT_EQ(catalog.find("GONE"), std::string::npos) << catalog;
    ASSERT_TRUE(served.client.send("MMEM:DATA? \"Notes.Txt\"\r"));
    // Twelve bytes: three of header, seven of data and the closing return and line feed. A read up
    // to a carriage return would stop inside the data.
    EXPECT_EQ(served.client.read_bytes(12), "#17a\r\nb;\0c\r\n"s);
    EXPECT_EQ(served.client.query("MMEM:LOAD:STAT \"S1.CFG\";*ESR?"), "128\r");  // power-on alone
    EXPECT_EQ(folder.names("store"), (std::vector<std::string>{".lock-vqd4k18-sim", "NOTES.TXT", "S1.CFG", "notes 2.txt"}));

    // One program at a time keeps a folder.
    SimProcess second({"--state", store});
    // An empty device path means the program did not start serving. Its exit code 1 differs from
    // the 2 given for a bad option.
    EXPECT_EQ(second.device_path(), "");
    EXPECT_EQ(second.stop(), 1);
}

TEST(SimProgram, RefusesABadOptionNamingIt) {
    // The rows cover an unknown option, a value that is not a number, a negative amplitude and a
    // value given to a switch that takes none.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--frequency3", "5"}, {"--delay", "soon"}, {"--amplitude1", "-1"}, {"--silent=1"}}) {
        Served served(arguments);
        EXPECT_EQ(served.program.device_path(), "") << arguments[0];
        EXPECT_EQ(served.program.stop(), 2) << arguments[0];
    }
}

}  // namespace
}  // namespace vqd4k18::test
