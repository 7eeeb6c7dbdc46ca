#pragma once

#include <cstdint>

// The transport's clocks, read from the wall clock (port/clock.h, which tests can replace).

// A point in time to the millisecond: seconds since 1970 (truncated to 32 bits) and milliseconds 0 to 999.
struct plfTimeStamp {
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
};

// The current time to the millisecond.
plfTimeStamp plf_GetTimeStamp();

// Milliseconds from the stamp to now: (now.seconds - stamp.seconds) x 1000 - stamp.milliseconds +
// now.milliseconds, in unsigned 32-bit arithmetic.
std::uint32_t plf_GetElapsedMs(const plfTimeStamp& stamp);

// The current time in whole seconds since 1970, truncated to 32 bits.
std::uint32_t plf_GetTime();
