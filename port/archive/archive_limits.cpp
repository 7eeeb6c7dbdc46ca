/*
 * Holds the process-wide archive limits behind a mutex, read and replaced under that lock. An
 * ArchiveBudget takes a copy of them and counts one archive's unpacked bytes against it.
 */
#include "port/archive/archive_limits.h"

#include "port/mutex.h"
#include "port/process_lifetime.h"

namespace {

struct GuardedLimits {
    port::Mutex mutex;
    ArchiveLimits limits GUARDED_BY(mutex);
};

GuardedLimits& Current() {
    static port::ProcessLifetime<GuardedLimits> current;
    return *current;
}

} // namespace

ArchiveLimits GetArchiveLimits() {
    GuardedLimits& current = Current();
    port::MutexLock lock(current.mutex);
    return current.limits;
}

void SetArchiveLimitsForTesting(const ArchiveLimits& limits) {
    GuardedLimits& current = Current();
    port::MutexLock lock(current.mutex);
    current.limits = limits;
}

// Counting only what Fits keeps the total at or below the cap, so the subtraction in Fits never
// wraps. With 255 MiB taken of 256 MiB, 2 MiB more is refused and nothing is counted.
bool ArchiveBudget::TakeBytes(std::uint64_t bytes) {
    if (!Fits(bytes))
        return false;
    m_unpackedBytes += bytes;
    return true;
}
