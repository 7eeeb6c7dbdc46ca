#pragma once

#include <cstdint>

// Bounds on what one archive may unpack. Archives come from the network (the skin, the engine update), and
// a hostile one can announce or unpack far more than it holds: many entries that share one compressed
// stream, or an entry count no directory could hold. Every extraction of an archive, whatever its format,
// counts its entries and unpacked bytes against these limits.
struct ArchiveLimits {
    // A skin holds 23 pictures and an engine update a handful of program files; 4096 entries leave room
    // for a much larger update while a directory of tiny records cannot keep an extraction busy for long.
    std::uint64_t maxEntries = 4096;
    // A skin unpacks to a few MiB and an engine update to a few tens of MiB at most; 256 MiB is ten times
    // the largest of them, yet stops an archive bomb long before it fills a disk.
    std::uint64_t maxUnpackedBytes = 256ull * 1024 * 1024;
};

// The limits in force; safe to call from any thread.
ArchiveLimits GetArchiveLimits();

// Replaces the limits for the whole process (tests and fuzz targets only).
void SetArchiveLimitsForTesting(const ArchiveLimits& limits);

// What one archive has unpacked so far, held against the limits it was made with. One object serves one
// archive from its opening to its end; it is not shared between threads.
class ArchiveBudget {
public:
    explicit ArchiveBudget(const ArchiveLimits& limits = GetArchiveLimits()) : m_limits(limits) {}

    // Whether an archive of `count` entries may be unpacked at all.
    bool AllowsEntries(std::uint64_t count) const { return count <= m_limits.maxEntries; }
    // Counts one more entry, for readers that learn the count as they go. False once there are more
    // entries than the limit allows.
    bool TakeEntry() { return ++m_entries <= m_limits.maxEntries; }

    // Whether `bytes` more unpacked bytes stay within the cap; counts nothing.
    bool Fits(std::uint64_t bytes) const { return bytes <= m_limits.maxUnpackedBytes - m_unpackedBytes; }

    // Counts `bytes` more unpacked bytes. False, counting nothing, when they would pass the cap: the caller
    // then writes none of them and ends the entry.
    bool TakeBytes(std::uint64_t bytes);

private:
    ArchiveLimits m_limits;
    std::uint64_t m_entries = 0;
    std::uint64_t m_unpackedBytes = 0;
};
