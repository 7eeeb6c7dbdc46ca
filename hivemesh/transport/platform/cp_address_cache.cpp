/*
 * Caches resolved addresses per host name and port for the whole process, and orders each entry's
 * list so that the address that last worked is chosen first. GetAddress resolves again only when
 * the entry has no good address and is either unresolved or resolved at least 5 seconds ago.
 * MarkGood and MarkFailed reorder the list that the next GetAddress chooses from.
 */
#include "hivemesh/transport/platform/cp_address_cache.h"

#include "hivemesh/transport/platform/plf_net.h"
#include "hivemesh/transport/platform/plf_time.h"
#include "port/process_lifetime.h"

#include <algorithm>

namespace {

constexpr std::int64_t kResolveAgainSeconds = 5;
constexpr std::int64_t kKeepFailedSeconds = 30;

} // namespace

cpCAddressCache& cpCAddressCache::Instance() {
    static port::ProcessLifetime<cpCAddressCache> cache;
    return *cache;
}

bool cpCAddressCache::GetAddress(const char* hostName, std::uint32_t port, std::uint32_t* address) {
    *address = 0;
    if (hostName == nullptr) {
        return false;
    }
    Entry* entry = nullptr;
    std::uint32_t now = 0;
    {
        port::MutexLock lock(m_lock);
        // The entry is created here if it is new, so a host that never resolves still has an entry
        // for the next call's staleness check.
        entry = &m_entries[KeyOf(hostName, port)];
        const bool hasGood = std::any_of(entry->addresses.begin(), entry->addresses.end(),
                                         [](const CachedAddress& cached) { return cached.good; });
        now = plf_GetTime();
        // E.g. last resolved at 100: at 104 the entry is still fresh, and from 105 on it is stale.
        const bool stale = static_cast<std::int64_t>(now) - entry->lastResolution >= kResolveAgainSeconds;
        if (hasGood || (entry->resolved && !stale)) {
            return ChooseLocked(*entry, address);
        }
    }
    // Resolution runs without the lock held, so a slow lookup does not hold up other hosts.
    std::vector<std::uint32_t> resolved;
    plf_ResolveHost(hostName, resolved);
    port::MutexLock lock(m_lock);
    MergeLocked(*entry, resolved, now);
    return ChooseLocked(*entry, address);
}

void cpCAddressCache::MarkGood(const char* hostName, std::uint32_t port, std::uint32_t address) {
    Remark(hostName, port, address, true);
}

void cpCAddressCache::MarkFailed(const char* hostName, std::uint32_t port, std::uint32_t address) {
    Remark(hostName, port, address, false);
}

std::string cpCAddressCache::KeyOf(const char* hostName, std::uint32_t port) {
    return std::string(hostName) + ":" + std::to_string(port);
}

bool cpCAddressCache::ChooseLocked(const Entry& entry, std::uint32_t* address) {
    if (entry.addresses.empty()) {
        return false;
    }
    const auto good = std::find_if(entry.addresses.begin(), entry.addresses.end(),
                                   [](const CachedAddress& cached) { return cached.good; });
    *address = (good != entry.addresses.end() ? *good : entry.addresses.front()).address;
    return true;
}

void cpCAddressCache::MergeLocked(Entry& entry, const std::vector<std::uint32_t>& resolved,
                                  std::uint32_t now) {
    // The merged list runs: good addresses, then the new resolution's addresses, then failed ones
    // still within 30 seconds. Addresses from before that are neither good nor recently failed
    // drop out.
    std::vector<CachedAddress> merged;
    for (const CachedAddress& cached : entry.addresses) {
        if (cached.good) {
            merged.push_back(cached);
        }
    }
    for (const std::uint32_t address : resolved) {
        merged.push_back(CachedAddress{address});
    }
    for (const CachedAddress& cached : entry.addresses) {
        // A failureTime of 0 marks an address that never failed; one that failed at 100 is kept
        // through 130 and dropped from 131.
        const bool recentlyFailed = cached.failureTime != 0 && !cached.good &&
                                    static_cast<std::int64_t>(now) - cached.failureTime <= kKeepFailedSeconds;
        if (recentlyFailed) {
            merged.push_back(cached);
        }
    }
    entry.addresses = std::move(merged);
    entry.lastResolution = now;
    entry.resolved = true;
}

void cpCAddressCache::Remark(const char* hostName, std::uint32_t port, std::uint32_t address, bool good) {
    if (hostName == nullptr) {
        return;
    }
    port::MutexLock lock(m_lock);
    const auto entry = m_entries.find(KeyOf(hostName, port));
    if (entry == m_entries.end()) {
        return;
    }
    std::vector<CachedAddress>& list = entry->second.addresses;
    const auto found = std::find_if(list.begin(), list.end(), [address](const CachedAddress& cached) {
        return cached.address == address;
    });
    if (found == list.end()) {
        return;
    }
    list.erase(found);
    const CachedAddress marked{address, good, good ? 0 : plf_GetTime()};
    // A good address goes to the front, where ChooseLocked looks first, and a failed one goes to
    // the back with its failure time.
    list.insert(good ? list.begin() : list.end(), marked);
}
