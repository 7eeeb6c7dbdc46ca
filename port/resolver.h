#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace port {

// Turns a host name into its IPv4 addresses.
class Resolver {
public:
    virtual ~Resolver() = default;
    // Every IPv4 address of the host, in the resolver's order and in network byte order; empty when the
    // name does not resolve.
    virtual std::vector<std::uint32_t> resolveIPv4(const std::string& host) = 0;
};

// Resolves through the system (getaddrinfo, IPv4, stream sockets) unless a test installed its own resolver.
std::vector<std::uint32_t> resolveIPv4(const std::string& host);

// Replaces the resolver for every thread; nullptr restores the system's. The resolver must outlive its use.
void setResolverForTesting(Resolver* resolver);

} // namespace port
