#pragma once

#include "hivemesh/transport/platform/plf_time.h"

#include <cstdint>

// Bytes moved per second over one measuring period. The period starts with the first bytes counted and
// ends when the rate is taken, so each reading covers what came since the one before. 64-bit throughout:
// the bytes of a long period and bytes x 1000 pass 2^32 easily.
class cpQoSRateMeter {
public:
    void Count(std::uint64_t bytes);

    // Bytes x 1000 / the milliseconds since the period started (0 when none passed or nothing was
    // counted), at most 0xFFFFFFFF; then a new period begins with the next bytes counted.
    std::uint32_t TakeRate();

private:
    plfTimeStamp m_start;
    std::uint64_t m_bytes = 0;
    bool m_started = false;
};
