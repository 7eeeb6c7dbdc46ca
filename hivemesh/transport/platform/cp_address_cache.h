#pragma once

#include "port/mutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Remembers every IPv4 address that a host name gave and picks the one to try next: a good one (marked
// after a working connection) when there is one, then addresses not tried yet, recently failed ones last.
// A host is resolved again at most every 5 seconds, and only while none of its addresses is good; a failed
// address is dropped by the first resolution more than 30 seconds after its failure (and comes back as
// new when the resolver still gives it). Entries are keyed by host and port and never removed.
//
// Threads: any thread. A lock of its own guards the table, because the result reporter asks for its
// agent's address on the thread that finishes a job while connections mark addresses on the library
// thread. Host names are resolved without that lock held (a resolution can take seconds), through the
// resolver of port/resolver.h; times come from plf_GetTime (the clock of port/clock.h).
class cpCAddressCache {
public:
    // The process-wide cache.
    static cpCAddressCache& Instance();

    cpCAddressCache() = default;
    cpCAddressCache(const cpCAddressCache&) = delete;
    cpCAddressCache& operator=(const cpCAddressCache&) = delete;

    // The address to try for host:port (network byte order): the first good one, else the front of the
    // list, resolving the host first when it was never resolved or when its last resolution is 5 seconds
    // old or older. False, with *address 0, when the host gave no address.
    bool GetAddress(const char* hostName, std::uint32_t port, std::uint32_t* address);

    // Moves the address to the front of host:port's list and marks it good. Nothing for a host:port that
    // was never asked for or an address it does not list.
    void MarkGood(const char* hostName, std::uint32_t port, std::uint32_t address);

    // Moves the address to the back of host:port's list, not good, failed now. Nothing in the same cases.
    void MarkFailed(const char* hostName, std::uint32_t port, std::uint32_t address);

private:
    struct CachedAddress {
        std::uint32_t address = 0;     // network byte order
        bool good = false;             // set after a good connection
        std::uint32_t failureTime = 0; // seconds since 1970 of the last failure; 0 when none
    };

    struct Entry {
        std::vector<CachedAddress> addresses; // in the order of preference
        std::uint32_t lastResolution = 0;     // seconds since 1970; 0 before the first
        bool resolved = false;
    };

    static std::string KeyOf(const char* hostName, std::uint32_t port);

    // The first good address, else the front; false for an empty list.
    static bool ChooseLocked(const Entry& entry, std::uint32_t* address);

    // Keeps the good addresses and those failed at most 30 seconds before `now`, puts the freshly
    // resolved ones between them (duplicates included) and stamps the resolution.
    static void MergeLocked(Entry& entry, const std::vector<std::uint32_t>& resolved, std::uint32_t now);

    // Moves a listed address of host:port to the front, good, or to the back, failed now.
    void Remark(const char* hostName, std::uint32_t port, std::uint32_t address, bool good);

    port::Mutex m_lock;
    // By "host:port"; nodes stay put, so an Entry& outlives a hold of the lock.
    std::map<std::string, Entry> m_entries GUARDED_BY(m_lock);
};
