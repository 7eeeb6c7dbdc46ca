/*
 * Keeps ten timed speed samples in a ring and averages the recent ones. Add overwrites the oldest
 * slot, and Average measures every slot's age from the newest sample's time.
 */
#include "hivemesh/engine/engine_road/speed_ring.h"

void CSpeedRing::Reset() {
    m_samples.fill(Sample{});
    m_last = -1;
}

void CSpeedRing::Add(std::uint64_t time, std::uint32_t value) {
    // From -1 the first sample lands in slot 0, and after slot 9 the index wraps: (9 + 1) % 10 =
    // 0.
    m_last = (m_last + 1) % kSlots;
    m_samples[static_cast<std::size_t>(m_last)] = Sample{time, value};
}

std::uint32_t CSpeedRing::Average() const {
    if (m_last < 0) {
        return 0;
    }
    // Slots never written keep time 0, so the check below leaves them out even though they are
    // part of the loop.
    const std::uint64_t newest = m_samples[static_cast<std::size_t>(m_last)].time;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (const Sample& sample : m_samples) {
        // Compared as newest - time <= window, in signed arithmetic so that a later time counts as well.
        const std::int64_t age = static_cast<std::int64_t>(newest - sample.time);
        if (sample.time != 0 && age <= static_cast<std::int64_t>(kWindowSeconds)) {
            sum += sample.value;
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<std::uint32_t>(sum / count);
}
