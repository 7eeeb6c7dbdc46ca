#include "port/archive/archive_limits.h"

#include <mutex>

namespace {

std::mutex& LimitsMutex() {
    static std::mutex mutex;
    return mutex;
}

ArchiveLimits& CurrentLimits() {
    static ArchiveLimits limits;
    return limits;
}

} // namespace

ArchiveLimits GetArchiveLimits() {
    std::lock_guard lock(LimitsMutex());
    return CurrentLimits();
}

void SetArchiveLimitsForTesting(const ArchiveLimits& limits) {
    std::lock_guard lock(LimitsMutex());
    CurrentLimits() = limits;
}

bool ArchiveBudget::TakeBytes(std::uint64_t bytes) {
    if (!Fits(bytes))
        return false;
    unpackedBytes_ += bytes;
    return true;
}
