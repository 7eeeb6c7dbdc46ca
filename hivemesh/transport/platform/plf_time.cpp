/*
 * Splits the wall clock in milliseconds into whole seconds and a 0 to 999 remainder, for
 * timestamps, elapsed times and the seconds clock. Floor division keeps the remainder in range for
 * times before 1970.
 */
#include "hivemesh/transport/platform/plf_time.h"

#include "port/clock.h"

#include <chrono>

namespace {

// Milliseconds since 1970, rounded down also for times before it (a replaced clock may go there).
std::int64_t wallMilliseconds() {
    using std::chrono::milliseconds;
    return std::chrono::floor<milliseconds>(port::wallNow().time_since_epoch()).count();
}

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    // For -1500 the quotient is -1 and the remainder is -500, so the result is -2. The stamp then
    // reads -2 s plus 500 ms.
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

} // namespace

plfTimeStamp plf_GetTimeStamp() {
    const std::int64_t now = wallMilliseconds();
    const std::int64_t seconds = floorDiv(now, 1000);
    return plfTimeStamp{static_cast<std::uint32_t>(seconds),
                        static_cast<std::uint32_t>(now - seconds * 1000)};
}

std::uint32_t plf_GetElapsedMs(const plfTimeStamp& stamp) {
    const plfTimeStamp now = plf_GetTimeStamp();
    // Stamp {10, 900} and now {11, 100} give 1000 - 900 + 100 = 200. A clock moved backwards wraps
    // the result to a large value.
    return (now.seconds - stamp.seconds) * 1000u - stamp.milliseconds + now.milliseconds;
}

std::uint32_t plf_GetTime() {
    return static_cast<std::uint32_t>(floorDiv(wallMilliseconds(), 1000));
}
