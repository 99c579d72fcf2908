// Program messages framed from a client's bytes.
#include "server/message_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vqd4k18::server::MessageFramer;

std::vector<MessageFramer::Message> frame(const std::string &bytes, std::size_t max, std::size_t piece) {
    MessageFramer framer(max);
    std::vector<MessageFramer::Message> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        for (auto &m : framer.feed(std::string_view(bytes).substr(at, piece), false)) out.push_back(std::move(m));
    for (auto &m : framer.feed({}, true)) out.push_back(std::move(m));
    return out;
}

// A block that does not fit leaves the same message whether it arrives in one read or in many.
TEST(MessageFramer, AMessageTooLongInsideABlockIsTheSameInAnySplit) {
    const std::string bytes = "SET #210ABCDEFGHIJ\nNEXT\n";
    const auto whole = frame(bytes, 12, bytes.size());
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_TRUE(whole[0].too_long);
    EXPECT_EQ(whole[0].bytes, "SET #210ABCD");  // kept up to the longest message
    EXPECT_FALSE(whole[1].too_long);
    EXPECT_EQ(whole[1].bytes, "NEXT\n");
    for (std::size_t piece : {1, 3, 7}) {
        SCOPED_TRACE(piece);
        const auto split = frame(bytes, 12, piece);
        ASSERT_EQ(split.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(split[i].bytes, whole[i].bytes);
            EXPECT_EQ(split[i].too_long, whole[i].too_long);
        }
    }
}

}  // namespace
