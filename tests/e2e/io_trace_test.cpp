// The I/O trace of a real session: a configuration and a trace read against the simulator, every
// command and answer in order, the trace block summarised.
#include "support/files_support.h"
#include "support/scope_fixture.h"
#include "support/trace_log.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Over a serial line and over a raw socket alike: no line but the commands and their answers (a
// read that waits for nothing after a whole block would show as a time-out).
void expect_configuration_and_trace_traced(bool socket) {
    TempFolder folder;
    PortMap ports;
    auto sim = start_simulator();
    ports.assign(7, sim->device_path());
    ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
    const std::string resource =
        socket ? "TCPIP0::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET" : "ASRL7::INSTR";
    ::setenv("VQD4K18_TRACE", (folder / "io.log").c_str(), 1);
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi), VI_SUCCESS);
    ::unsetenv("VQD4K18_TRACE");
    ASSERT_EQ(vqd4k18_verticalSetup(vi, 1, 1, 1, 10, 5, 0.5, 0.0), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_horizontalSetup(vi, 9, -10.0), VI_SUCCESS);
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    ASSERT_EQ(vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &start, &interval), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);

    std::vector<TraceLine> lines = read_trace_log(folder / "io.log");
    ASSERT_FALSE(lines.empty());
    if (socket) {
        // Opening, a lone carriage return, then the connection read until it is quiet.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].direction + " " + lines[0].bytes, "write \"\\r\"");
        EXPECT_EQ(lines[1].direction + " " + std::to_string(lines[1].count) + " " + lines[1].status,
                  "read 0 VI_ERROR_TMO");
        lines.erase(lines.begin(), lines.begin() + 2);
    }
    // Every byte the instrument received, in order, and nothing else written.
    std::string written;
    for (const TraceLine &line : lines) {
        EXPECT_EQ(line.resource, resource);
        EXPECT_EQ(line.handle, static_cast<unsigned long>(vi));
        EXPECT_EQ(line.status.rfind("VI_SUCCESS", 0), 0u) << line.status;
        EXPECT_LT(line.bytes.size(), 200u) << "a line that does not summarise";
        if (line.direction == "write") {
            EXPECT_EQ(trace_text(line.bytes).size(), line.count);
            written += trace_text(line.bytes);
        }
    }
    EXPECT_EQ((socket ? "\r" : "") + written, sim->received());

    // Every query is followed by its answer before the next command; the trace comes in two reads,
    // its block summarised in both and the answer's end after it.
    std::vector<std::string> exchange;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TraceLine &line = lines[i];
        if (line.direction != "write") continue;
        const std::string command = trace_text(line.bytes);
        if (command.find('?') == std::string::npos) continue;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1].direction, "read") << command;
        exchange.push_back(command);
        if (command != "TRAC? INT1\r") {
            const std::string answer = trace_text(lines[i + 1].bytes);
            EXPECT_TRUE(!answer.empty() && answer.back() == '\r') << command << " answered " << answer;
            continue;
        }
        ASSERT_LT(i + 2, lines.size());
        std::smatch head, rest;
        const std::string first = lines[i + 1].bytes, second = lines[i + 2].bytes;
        ASSERT_TRUE(std::regex_match(first, head, std::regex(R"re("#6(\d{6})" <block bytes 0-(\d+) of (\d+): .+>)re")))
            << first;
        EXPECT_EQ(head[1], head[3]);
        const std::size_t length = std::stoul(head[3]), first_part = std::stoul(head[2]) + 1;
        ASSERT_TRUE(std::regex_match(second, rest, std::regex(R"re(<block bytes (\d+)-(\d+) of (\d+): .+> "(.*)")re")))
            << second;
        EXPECT_EQ(std::stoul(rest[1]), first_part);
        EXPECT_EQ(std::stoul(rest[2]), length - 1);
        EXPECT_EQ(lines[i + 1].count + lines[i + 2].count, 8 + length + trace_text(second).size());
    }
    const std::vector<std::string> queries{"*IDN?\r", "*ESR?\r", "*ESR?\r", "*ESR?\r", ":DISP:TRAC:STAT1?\r",
                                           "TRAC? INT1\r", "*ESR?\r"};
    EXPECT_EQ(exchange, queries);
    const std::size_t reads = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const TraceLine &line) { return line.direction == "read"; }));
    EXPECT_EQ(reads, queries.size() + 1) << "one read per answer, two for the trace";
}

TEST(IoTraceOfASession, AConfigurationAndATraceReadAreTracedInOrderWithTheBlockSummarised) {
    expect_configuration_and_trace_traced(false);
}

TEST(IoTraceOfASession, OverARawSocketTheSameWithNothingReadPastTheTrace) { expect_configuration_and_trace_traced(true); }

}  // namespace
