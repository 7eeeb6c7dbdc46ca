#pragma once

struct ifaddrs;

namespace port {

// Where the answer to "is this computer connected to a network" comes from.
class NetworkStateSource {
public:
    virtual ~NetworkStateSource() = default;
    virtual bool isConnected() = 0;
};

// True when some interface other than loopback is up and holds an address. Answers from the test source
// when one is installed.
bool isNetworkConnected();

// The system's answer, read from an interface list as getifaddrs gives it: some entry other than loopback
// is up and carries an IPv4 or IPv6 address (a link-layer entry alone does not count).
bool hasConnectedInterface(const ifaddrs* list);

// Replaces the source for every thread; nullptr restores the system's. The source must outlive its use.
void setNetworkStateSourceForTesting(NetworkStateSource* source);

} // namespace port
