// The address a server listens on for what its user named: numeric addresses as they are, a
// host name as its IPv4 address.
#include "server/net.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerListenAddress, NumericAsTheyAreAndANameAsItsIPv4Address) {
    const struct {
        const char *named;
        const char *numeric;
    } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"::1", "::1"}, {"localhost", "127.0.0.1"}};
    for (const auto &c : cases) {
        std::string numeric, problem;
        EXPECT_TRUE(vqd4k18::server::numeric_listen_address(c.named, 1000, &numeric, &problem)) << c.named << problem;
        EXPECT_EQ(numeric, c.numeric) << c.named;
    }
    std::string numeric = "unchanged", problem;
    EXPECT_FALSE(vqd4k18::server::numeric_listen_address("", 1000, &numeric, &problem));
    EXPECT_EQ(numeric, "unchanged");
    EXPECT_EQ(problem, "'' is neither a numeric address nor a host name with an IPv4 address");
}

}  // namespace
