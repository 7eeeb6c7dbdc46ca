/*
 * Checks port::hasConnectedInterface against hand-built interface lists. InterfaceList turns each
 * Interface, a set of flags plus an address family, into a chain of ifaddrs nodes, and the test
 * passes the head of that chain. The cases show what does not count: loopback interfaces, an
 * interface without IFF_UP, one with no address, and one with only an AF_PACKET address. An up
 * interface with an IPv4 or IPv6 address counts, even when it comes after entries that do not.
 */
#include "port/network_state.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace {

// One entry of a hand-built interface list.
struct Interface {
    unsigned flags;
    int family; // AF_UNSPEC: no address at all
};

// Links hand-built entries into a list in the shape getifaddrs gives.
class InterfaceList {
public:
    // Both vectors are sized once here and never resized, so the ifa_next and ifa_addr pointers
    // into them stay valid while the object lives. A copy of the object would keep pointers into
    // the source's storage.
    explicit InterfaceList(const std::vector<Interface>& interfaces)
        : entries_(interfaces.size()), addresses_(interfaces.size()) {
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            entries_[i].ifa_flags = interfaces[i].flags;
            addresses_[i].ss_family = static_cast<sa_family_t>(interfaces[i].family);
            entries_[i].ifa_addr =
                interfaces[i].family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&addresses_[i]);
            // Each node points at the next and the last gets null, so three interfaces give the
            // chain 0 → 1 → 2 → null.
            entries_[i].ifa_next = i + 1 < interfaces.size() ? &entries_[i + 1] : nullptr;
        }
    }

    // An empty list gives a null head, which is what the function receives when there are no
    // interfaces.
    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    std::vector<ifaddrs> entries_;
    std::vector<sockaddr_storage> addresses_;
};

TEST(NetworkStateTest, OnlyAnUpNonLoopbackInterfaceWithANetworkAddressCounts) {
    // kUp carries IFF_RUNNING as well as IFF_UP. The "down" case keeps IFF_RUNNING and drops only
    // IFF_UP, so it tests the up flag alone.
    constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
    constexpr unsigned kLoopback = IFF_UP | IFF_LOOPBACK;
    const struct {
        const char* what;
        std::vector<Interface> interfaces;
        bool connected;
    } cases[] = {
        {"no interfaces", {}, false},
        {"loopback only", {{kLoopback, AF_INET}, {kLoopback, AF_INET6}}, false},
        {"up with a link-layer address only", {{kUp, AF_PACKET}}, false},
        {"up without any address", {{kUp, AF_UNSPEC}}, false},
        {"down with an IPv4 address", {{IFF_RUNNING, AF_INET}}, false},
        {"up with an IPv4 address", {{kUp, AF_INET}}, true},
        {"up with an IPv6 address", {{kUp, AF_INET6}}, true},
        {"an addressed interface after loopback",
         {{kLoopback, AF_INET}, {kUp, AF_PACKET}, {kUp, AF_INET}},
         true},
    };
    for (const auto& c : cases) {
        const InterfaceList list(c.interfaces);
        EXPECT_EQ(port::hasConnectedInterface(list.head()), c.connected) << c.what;
    }
}

} // namespace
