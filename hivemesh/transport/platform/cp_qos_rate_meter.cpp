/*
 * Counts bytes from the first Count of a period and turns them into bytes per second when the rate
 * is taken, which also resets the period.
 */
#include "hivemesh/transport/platform/cp_qos_rate_meter.h"

#include <algorithm>
#include <limits>

void cpQoSRateMeter::Count(std::uint64_t bytes) {
    if (!m_started) {
        m_start = plf_GetTimeStamp();
        m_started = true;
    }
    m_bytes += bytes;
}

std::uint32_t cpQoSRateMeter::TakeRate() {
    std::uint64_t rate = 0;
    if (m_started) {
        const std::uint64_t elapsedMs = plf_GetElapsedMs(m_start);
        if (elapsedMs > 0) {
            // 5000 bytes over 2000 ms give 5000 x 1000 / 2000 = 2500 bytes per second.
            rate = m_bytes * 1000 / elapsedMs;
        }
    }
    m_bytes = 0;
    m_started = false;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max()));
}
