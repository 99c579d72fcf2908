// The discovery broadcast's messages: the call as the portmapper expects it, and only a whole,
// accepted, successful answer to our own call taken as a port.
#include "platform/lan/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vqd4k18::platform::getport_answer_port;
using vqd4k18::platform::getport_call;

// Lays out each value as four bytes, highest first, as RPC messages have them: 1024 becomes 00 00
// 04 00.
std::vector<unsigned char> words(std::initializer_list<std::uint32_t> values) {
    std::vector<unsigned char> out;
    for (std::uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
    return out;
}

TEST(LanDiscovery, CallAsksThePortmapperForTheCoreChannelOverTcp) {
    // After the call's id come 0 for a call, RPC version 2, and the portmapper's program, version
    // and procedure. Four zeros are an empty credential and verifier. The last four words name the
    // program sought, its version, protocol 6 for TCP and an unused port.
    EXPECT_EQ(getport_call(0x01020304),
              words({0x01020304, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 0x0607AF, 1, 6, 0}));
}

TEST(LanDiscovery, TakesThePortOnlyFromAWholeSuccessfulAnswerToOurCall) {
    const std::uint32_t xid = 77;
    struct Case {
        const char *what;
        std::vector<unsigned char> answer;
        std::uint16_t port;
    };
    // The verifier's length is 5 but its body takes 8 bytes, so the parser must round up to a
    // multiple of four to find the words that follow.
    std::vector<unsigned char> with_verifier = words({xid, 1, 0, 1, 5});
    // The explicit length 8 keeps the three padding zeros, at which a plain C string would end.
    for (unsigned char b : std::string("abcde\0\0\0", 8)) with_verifier.push_back(b);
    for (unsigned char b : words({0, 1024})) with_verifier.push_back(b);
    std::vector<unsigned char> cut = words({xid, 1, 0, 0, 0, 0, 1024});
    // 27 bytes instead of 28: the port's last byte is missing.
    cut.pop_back();
    const Case cases[] = {
        {"plain", words({xid, 1, 0, 0, 0, 0, 1024}), 1024},
        {"a verifier body, padded", with_verifier, 1024},
        {"another call's answer", words({xid + 1, 1, 0, 0, 0, 0, 1024}), 0},
        {"a call, not a reply", words({xid, 0, 0, 0, 0, 0, 1024}), 0},
        {"denied", words({xid, 1, 1, 0, 0, 0, 1024}), 0},
        {"program unavailable", words({xid, 1, 0, 0, 0, 1, 1024}), 0},
        {"not registered", words({xid, 1, 0, 0, 0, 0, 0}), 0},
        {"not a port", words({xid, 1, 0, 0, 0, 0, 70000}), 0},
        {"a verifier longer than the answer", words({xid, 1, 0, 0, 0xFFFFFFF0u, 0, 1024}), 0},
        {"cut short", cut, 0},
        {"empty", {}, 0},
    };
    // Port 0 stands for every refusal. 70000 must be refused before it is narrowed, as 16 bits
    // would turn it into 4464.
    for (const Case &c : cases) EXPECT_EQ(getport_answer_port(c.answer.data(), c.answer.size(), xid), c.port) << c.what;
}

}  // namespace
