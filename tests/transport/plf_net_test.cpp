/*
 * Checks host resolution and the loopback address through a resolver object that the test installs
 * in place of the system one. plf_ResolveHost appends every IPv4 address the resolver gives,
 * keeping its order, and succeeds only if the array is non-empty afterwards.
 */
#include "hivemesh/transport/platform/plf_net.h"
#include "port/resolver.h"
#include "port/socket.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;

// While it exists, this resolver replaces the system one; its destructor removes it again, so
// lookups see it only within its scope.
class FixedResolver final : public port::Resolver {
public:
    FixedResolver() { port::setResolverForTesting(this); }
    ~FixedResolver() override { port::setResolverForTesting(nullptr); }

    std::vector<std::uint32_t> resolveIPv4(const std::string& host) override {
        if (host == "mirror.test") {
            // The three addresses are out of numeric order, so the check can tell preserved order
            // from sorting.
            return {0x0300000A, 0x0100000A, 0x0200000A};
        }
        return {};
    }
};

TEST(PlfNet, ResolveHostAppendsEveryAddressInTheResolversOrder) {
    FixedResolver resolver;
    // The array starts with 7 so the check shows the addresses are appended rather than replacing
    // what it held.
    std::vector<std::uint32_t> addresses{7};
    EXPECT_EQ(plf_ResolveHost("mirror.test", addresses), PLF_S_OK);
    EXPECT_THAT(addresses, ElementsAre(7, 0x0300000A, 0x0100000A, 0x0200000A));

    // A name that does not resolve adds nothing; the answer follows what the array holds afterwards.
    EXPECT_EQ(plf_ResolveHost("unknown.test", addresses), PLF_S_OK);
    std::vector<std::uint32_t> empty;
    // With nothing added and nothing held, the same lookup fails.
    EXPECT_EQ(plf_ResolveHost("unknown.test", empty), PLF_E_FAIL);
    // A null host fails and still adds nothing.
    EXPECT_EQ(plf_ResolveHost(nullptr, empty), PLF_E_FAIL);
    EXPECT_TRUE(empty.empty());
}

TEST(PlfNet, LoopbackAddressAndStartUp) {
    std::uint32_t address = 0;
    EXPECT_EQ(plf_GetLoopbackAddress(&address), PLF_S_OK);
    EXPECT_EQ(address, port::loopbackAddress());
    EXPECT_EQ(plf_Net_Initialize(), NW_S_OK);

    FixedResolver nothingForLoopback;
    // With a resolver that answers only the one test name, the loopback lookup fails, which shows
    // the loopback address is taken from the installed resolver.
    EXPECT_EQ(plf_GetLoopbackAddress(&address), PLF_E_FAIL);
}

} // namespace
