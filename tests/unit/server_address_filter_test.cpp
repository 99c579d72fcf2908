// --allow: which peers a server lets in, by CIDR blocks of either family.
#include "server/address_filter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace {

using vqd4k18::server::AddressFilter;

sockaddr_storage peer(const std::string &address) {
    sockaddr_storage storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr), 1) << address;
        v6->sin6_family = AF_INET6;
    }
    return storage;
}

TEST(AddressFilter, LetsInOnlyTheNetworksGiven) {
    AddressFilter filter;
    const sockaddr_storage anyone = peer("198.51.100.1");
    // A filter without blocks lets everyone in; the first block added turns it into a list of the
    // permitted.
    EXPECT_TRUE(filter.allows(reinterpret_cast<const sockaddr *>(&anyone)));
    ASSERT_TRUE(filter.allow("192.0.2.0/25"));
    ASSERT_TRUE(filter.allow("10.1.2.3"));
    // /33 reaches one bit into the third group, so 7fff is inside and 8000 outside. Likewise /25
    // ends at .127, an address without a prefix means that one host, and a mapped address is
    // judged by the IPv4 blocks.
    ASSERT_TRUE(filter.allow("2001:db8::/33"));
    const struct {
        const char *address;
        bool allowed;
    } cases[] = {
        {"192.0.2.0", true},       {"192.0.2.127", true},   {"192.0.2.128", false},
        {"10.1.2.3", true},        {"10.1.2.4", false},     {"::ffff:192.0.2.9", true},
        {"::ffff:10.1.2.4", false}, {"2001:db8:7fff::1", true}, {"2001:db8:8000::1", false},
        {"::1", false},            {"127.0.0.1", false},
    };
    for (const auto &c : cases) {
        const sockaddr_storage address = peer(c.address);
        EXPECT_EQ(filter.allows(reinterpret_cast<const sockaddr *>(&address)), c.allowed) << c.address;
    }
}

TEST(AddressFilter, RefusesWhatIsNotABlock) {
    for (const char *text : {"", "192.0.2.0/33", "::/129", "192.0.2.0/", "192.0.2.0/8x", "192.0.2", "host.example/24",
                             "192.0.2.0/-1"}) {
        AddressFilter filter;
        EXPECT_FALSE(filter.allow(text)) << text;
        // Refused text adds nothing, and an empty filter admits everyone, so a caller has to act
        // on the false result.
        EXPECT_TRUE(filter.empty()) << text;
    }
    AddressFilter everyone;
    // A prefix of 0 compares no bits, the edge case for code that builds a mask by shifting.
    EXPECT_TRUE(everyone.allow("0.0.0.0/0"));
    const sockaddr_storage address = peer("203.0.113.5");
    EXPECT_TRUE(everyone.allows(reinterpret_cast<const sockaddr *>(&address)));
}

}  // namespace
