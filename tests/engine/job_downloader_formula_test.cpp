/*
 * Checks the static formulas of CJobDownloader on edge inputs: percent done, bytes per second,
 * seconds remaining, and seconds elapsed since a start time read from the wall clock. Each formula
 * is tested on its own, with no downloader instance.
 */
#include "hivemesh/engine/job_downloader.h"
#include "tests/port/message_loop_support.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kBig = std::int64_t{1} << 40; // past 32 bits: the arithmetic must be 64-bit

// A zero or negative total, or a zero or negative done, gives 0. Division truncates, so 1 of 3 is
// 33. kBig / 4 times 100 overflows 32 bits, yet the result must still be 25.
TEST(JobDownloaderFormulaTest, Percent) {
    const struct {
        std::int64_t total, done;
        std::uint32_t percent;
    } cases[] = {
        {0, 500, 0},     {-1, 500, 0},      {1000, 0, 0}, {1000, -5, 0},
        {1000, 500, 50}, {1000, 1000, 100}, {3, 1, 33},   {kBig, kBig / 4, 25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CJobDownloader::GetPercent(c.total, c.done), c.percent) << c.total << " " << c.done;
    }
}

// Speed is bytes divided by elapsed, truncated: 1000 / 3 = 333. A zero or negative value on either
// side gives 0. 2^40 bytes over 1024 gives 2^30.
TEST(JobDownloaderFormulaTest, Speed) {
    const struct {
        std::int64_t bytes, elapsed;
        std::uint32_t speed;
    } cases[] = {
        {1000, 0, 0}, {1000, -1, 0}, {-1, 10, 0}, {0, 10, 0}, {1000, 3, 333}, {kBig, 1024, 1u << 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CJobDownloader::GetSpeed(c.bytes, c.elapsed), c.speed) << c.bytes << " " << c.elapsed;
    }
}

// Remaining is (total - done) / speed. With speed 0, the remaining byte count itself, 600, comes
// back instead of a division. (1000 - 400) / 100 = 6.
TEST(JobDownloaderFormulaTest, RemainingSeconds) {
    const struct {
        std::uint64_t total, done;
        std::uint32_t speed;
        std::uint64_t remain;
    } cases[] = {
        {1000, 400, 0, 600},
        {1000, 400, 100, 6},
        {1000, 1000, 7, 0},
        {std::uint64_t{1} << 40, 0, 1u << 20, std::uint64_t{1} << 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CJobDownloader::GetRemainSec(c.total, c.done, c.speed), c.remain)
            << c.total << " " << c.speed;
    }
}

TEST(JobDownloaderFormulaTest, ElapsedSecondsComeFromTheWallClock) {
    test_support::ManualClock clock; // one hour after 1970
    EXPECT_EQ(CJobDownloader::GetElapsedSec(3000), 600);
    clock.advance(std::chrono::milliseconds{2999});
    EXPECT_EQ(CJobDownloader::GetElapsedSec(3000), 602);
    EXPECT_EQ(CJobDownloader::GetElapsedSec(4000), -398);
}

} // namespace
