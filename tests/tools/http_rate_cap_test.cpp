#include "tools/http_server/http_rate_cap.h"

#include <gmock/gmock.h>

namespace http_server {
namespace {

using namespace std::chrono_literals;

const RateCap::Clock::time_point kAccepted = RateCap::Clock::time_point{} + 1h;

TEST(RateCapTest, StartsEmptyFillsAtItsRateAndHoldsAFiftiethOfASecond) {
    RateCap cap(1000000, kAccepted);
    EXPECT_EQ(cap.depth(), 20000u);
    EXPECT_EQ(cap.allowance(kAccepted), 0u);
    EXPECT_EQ(cap.waitFor(5000, kAccepted), 5ms);
    EXPECT_EQ(cap.allowance(kAccepted + 5ms), 5000u);
    // A connection that waited a second has no second's worth at once.
    EXPECT_EQ(cap.allowance(kAccepted + 1s), 20000u);
    cap.spend(20000);
    EXPECT_EQ(cap.allowance(kAccepted + 1s), 0u);
    EXPECT_EQ(cap.waitFor(50000, kAccepted + 1s), 20ms);
    EXPECT_EQ(cap.waitFor(0, kAccepted + 1s), 0ms);

    RateCap slow(10000, kAccepted);
    EXPECT_EQ(slow.depth(), 1024u);
    EXPECT_EQ(slow.allowance(kAccepted + 1s), 1024u);
}

// A sender that takes all it may every millisecond never gets ahead of the rate since the accept, and keeps
// up with it within the bucket's depth.
TEST(RateCapTest, BytesSinceTheAcceptNeverPassTheRate) {
    constexpr std::uint64_t kRate = 8 * 1024 * 1024;
    RateCap cap(kRate, kAccepted);
    std::uint64_t sent = 0;
    for (int ms = 1; ms <= 3000; ++ms) {
        const RateCap::Clock::time_point now = kAccepted + std::chrono::milliseconds(ms);
        const std::uint64_t allowed = cap.allowance(now);
        cap.spend(allowed);
        sent += allowed;
        const std::uint64_t due = kRate * static_cast<std::uint64_t>(ms) / 1000;
        ASSERT_LE(sent, due) << ms << " ms";
        ASSERT_GE(sent + 1, due) << ms << " ms";
    }
}

} // namespace
} // namespace http_server
