/*
 * Checks port::resolveIPv4. With no resolver installed it resolves through the system and gives
 * addresses in network byte order. setResolverForTesting installs a Resolver that answers every
 * lookup until null is passed to remove it.
 */
#include "port/resolver.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(Resolver, ResolvesThroughTheSystemInNetworkByteOrder) {
    EXPECT_THAT(port::resolveIPv4("127.0.0.1"), ElementsAre(htonl(0x7F000001)));
    EXPECT_THAT(port::resolveIPv4("10.1.2.3"), ElementsAre(htonl(0x0A010203)));
    EXPECT_THAT(port::resolveIPv4(""), IsEmpty());
}

class FixedResolver final : public port::Resolver {
public:
    std::vector<std::uint32_t> resolveIPv4(const std::string& host) override {
        return host == "mirror.test" ? std::vector<std::uint32_t>{3, 1, 2} : std::vector<std::uint32_t>{};
    }
};

TEST(Resolver, AnInstalledResolverAnswersUntilRemoved) {
    FixedResolver fake;
    port::setResolverForTesting(&fake);
    EXPECT_THAT(port::resolveIPv4("mirror.test"), ElementsAre(3, 1, 2));
    // While the fake is installed, even a literal address goes to it, and the fake knows only
    // mirror.test.
    EXPECT_THAT(port::resolveIPv4("127.0.0.1"), IsEmpty());
    port::setResolverForTesting(nullptr);
    EXPECT_THAT(port::resolveIPv4("127.0.0.1"), ElementsAre(htonl(0x7F000001)));
}

} // namespace
