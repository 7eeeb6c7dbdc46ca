// A link on which the engine keeps ending, through the Hivemesh_ functions with the real engine program: a
// file of sixteen pieces, of which the engine's connections bring the first four whole and stop inside the
// eight after them (its requests only; the plain road's are served whole). The engine fetches pieces in
// order, so that what its part file vouches for is those four pieces from the start, whatever it had in
// flight. Ended six times in a row, the engine road is dropped, and plain HTTP fetches again at most the
// pieces that were in flight at the last end: it asks from the end of the vouched pieces on, for no more
// than the rest of the file.

#include "tests/engine/engine_road/engine_road_fixture.h"

namespace engine_road_test {
namespace slow_link_road_change_test {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kSize = 16 * kMiB;
constexpr std::uint64_t kWholePieces = 4;
constexpr std::uint64_t kVouched = kWholePieces * kEnginePieceLength;
const std::string kPath = "/files/big.pak";
const std::string kName = "big.pak";

class SlowLinkRoadChangeTest : public EngineRoadTest {
protected:
    void SetUp() override {
        EngineRoadTest::SetUp();
        server_.addGenerated(kPath, kSize);
        HttpFault engineStalls{.userAgentContains = "aria2"};
        for (std::uint64_t piece = kWholePieces; piece * kEnginePieceLength < kSize; ++piece) {
            engineStalls.stallAtOffsets.push_back(piece * kEnginePieceLength + 100000);
        }
        server_.setFault(kPath, engineStalls);
    }

    // The bytes that the plain road's requests for the file asked for: from the start of each one's range
    // (byte 0 without one) to the file's end.
    std::uint64_t PlainBytesAskedFor() const {
        std::uint64_t bytes = 0;
        for (const test_support::HttpRequestHead& head : server_.requests(kPath)) {
            if (!FromEngine(head)) {
                const std::optional<std::string> range = head.header("Range");
                bytes += kSize - (range ? std::stoull(range->substr(std::string("bytes=").size())) : 0);
            }
        }
        return bytes;
    }
};

TEST_F(SlowLinkRoadChangeTest, SixEndedEnginesThenPlainHttpFetchesNothingThePartFileVouchedFor) {
    StartOneFileJob(kPath, static_cast<std::int64_t>(kSize));
    ASSERT_TRUE(WaitUntil([this] {
        const std::optional<nwEnginePart> part =
            test_support::EnginePartOf(folder_, kName, static_cast<std::int64_t>(kSize));
        return part && part->vouched == kVouched;
    })) << "the engine never held the first pieces whole";
    ExpectThePartFileVouchesOnlyFor(folder_, kName, LoopbackHttpServer::generatedBytes(0, kSize));
    KillEnginesInTurn(kPath, 6);

    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + kName) == LoopbackHttpServer::generatedBytes(0, kSize))
        << "the file is not the served one";
    ExpectTheFolderHoldsOnly({kName});
    EXPECT_EQ(FirstPlainRange(kPath), "bytes=" + std::to_string(kVouched) + "-");
    EXPECT_LE(PlainBytesAskedFor(), kSize - kVouched);
}

} // namespace
} // namespace engine_road_test
