/*
 * Answers whether the computer is on a network, from an installed test source or else from the
 * system's interface list. hasConnectedInterface does the judging on its own, so a test can hand
 * it a prepared list.
 */
#include "port/network_state.h"

#include <atomic>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace port {

namespace {

std::atomic<NetworkStateSource*> g_testSource{nullptr};

bool readSystemState() {
    ifaddrs* list = nullptr;
    // A failing getifaddrs counts as not connected.
    if (getifaddrs(&list) != 0) {
        return false;
    }
    const bool connected = hasConnectedInterface(list);
    freeifaddrs(list);
    return connected;
}

} // namespace

bool hasConnectedInterface(const ifaddrs* list) {
    bool connected = false;
    // The loop stops at the first entry that qualifies; an empty list answers false.
    for (const ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
        const bool up = (entry->ifa_flags & IFF_UP) != 0;
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // Only a network-layer address counts: every interface carries a link-layer (AF_PACKET) entry.
        const bool addressed = entry->ifa_addr != nullptr && (entry->ifa_addr->sa_family == AF_INET ||
                                                              entry->ifa_addr->sa_family == AF_INET6);
        // All three tests read the same entry: an up interface counts only through an entry that
        // itself carries an IPv4 or IPv6 address.
        connected = up && !loopback && addressed;
    }
    return connected;
}

bool isNetworkConnected() {
    NetworkStateSource* source = g_testSource.load(std::memory_order_acquire);
    return source ? source->isConnected() : readSystemState();
}

void setNetworkStateSourceForTesting(NetworkStateSource* source) {
    g_testSource.store(source, std::memory_order_release);
}

} // namespace port
