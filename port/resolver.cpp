/*
 * Resolves a host name to IPv4 addresses, through an installed test resolver or else through
 * getaddrinfo; the resolver pointer is read atomically on every call.
 */
#include "port/resolver.h"

#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace port {

namespace {

std::atomic<Resolver*> g_testResolver{nullptr};

std::vector<std::uint32_t> resolveWithSystem(const std::string& host) {
    std::vector<std::uint32_t> addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    // An empty host gives no addresses without asking the system, as does any failure of
    // getaddrinfo.
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) {
        return addresses;
    }
    // Entries keep getaddrinfo's order; any entry that is not IPv4 or has no address is skipped.
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            // s_addr is copied as it stands, so the addresses stay in network byte order.
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
        }
    }
    freeaddrinfo(results);
    return addresses;
}

} // namespace

std::vector<std::uint32_t> resolveIPv4(const std::string& host) {
    Resolver* resolver = g_testResolver.load(std::memory_order_acquire);
    return resolver ? resolver->resolveIPv4(host) : resolveWithSystem(host);
}

void setResolverForTesting(Resolver* resolver) {
    g_testResolver.store(resolver, std::memory_order_release);
}

} // namespace port
