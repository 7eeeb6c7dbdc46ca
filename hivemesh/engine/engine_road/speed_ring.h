#pragma once

#include <array>
#include <cstdint>

// The last ten speed samples the download engine reported, each with the engine's elapsed seconds, and
// their average over the ten seconds before the newest sample. One ring serves every job of the engine
// downloader.
class CSpeedRing {
public:
    static constexpr int kSlots = 10;
    static constexpr std::uint64_t kWindowSeconds = 10;

    CSpeedRing() { Reset(); }

    // Every slot zero, no newest sample.
    void Reset();
    // Overwrites the slot after the newest (the first sample goes to slot 0, slot 9 is followed by 0).
    void Add(std::uint64_t time, std::uint32_t value);
    // The integer mean of the values whose time is not 0 and at most kWindowSeconds before the newest
    // sample's time (a later time counts too); 0 when the ring is empty or no slot counts. The sum has 64
    // bits, so ten samples near 4 GiB/s do not wrap.
    std::uint32_t Average() const;

private:
    struct Sample {
        std::uint64_t time = 0;  // the engine's elapsed seconds; 0 never counts
        std::uint32_t value = 0; // bytes per second
    };

    std::array<Sample, kSlots> m_samples{};
    int m_last = -1; // the newest sample's slot; -1 while empty
};
