// A link on which the engine keeps ending, through the Hivemesh_ functions with the real engine program: a
// file of sixteen pieces, which the engine fetches in aria2's own order, a long run of the file on each of
// its connections. Its requests (only its: the plain road's are served whole) stop 100000 bytes into every
// second piece, so that of each run the engine finishes the pieces before such a stop: what its part file's
// record vouches for is eight whole pieces spread over the file, with a hole after each. Ended six times in a
// row (killed, so that no engine saves the blocks it had of the pieces that stopped), the engine road is
// dropped, and plain HTTP fetches only the holes: one request for each, none for a byte the record vouched
// for.

#include "tests/engine/engine_road/engine_road_fixture.h"

namespace engine_road_test {
namespace slow_link_road_change_test {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kPieces = 16;
constexpr std::uint64_t kSize = kPieces * kEnginePieceLength;
const std::string kPath = "/files/big.pak";
const std::string kName = "big.pak";

// The pieces that the engine can finish: the first, the third, ...
std::vector<nwByteRun> FinishablePieces() {
    std::vector<nwByteRun> pieces;
    for (std::uint64_t piece = 0; piece < kPieces; piece += 2) {
        pieces.push_back({piece * kEnginePieceLength, kEnginePieceLength});
    }
    return pieces;
}

class SlowLinkRoadChangeTest : public EngineRoadTest {
protected:
    void SetUp() override {
        EngineRoadTest::SetUp();
        server_.addGenerated(kPath, kSize);
        HttpFault engineStalls{.userAgentContains = "aria2"};
        for (std::uint64_t piece = 1; piece < kPieces; piece += 2) {
            engineStalls.stallAtOffsets.push_back(piece * kEnginePieceLength + 100000);
        }
        server_.setFault(kPath, engineStalls);
    }
};

TEST_F(SlowLinkRoadChangeTest, SixEndedEnginesThenPlainHttpFetchesOnlyTheHolesOfThePartFile) {
    StartOneFileJob(kPath, static_cast<std::int64_t>(kSize));
    ASSERT_TRUE(WaitUntil([this] {
        const std::optional<nwEnginePart> part =
            test_support::EnginePartOf(folder_, kName, static_cast<std::int64_t>(kSize));
        return part && part->resume &&
               test_support::RestOf(part->resume->Missing(), kSize) == FinishablePieces();
    })) << "the engine's record never vouched for every piece it can finish";
    ExpectThePartFileVouchesOnlyFor(folder_, kName, LoopbackHttpServer::generatedBytes(0, kSize));
    KillEnginesInTurn(kPath, 6);

    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + kName) == LoopbackHttpServer::generatedBytes(0, kSize))
        << "the file is not the served one";
    ExpectTheFolderHoldsOnly({kName});
    ExpectThePlainRoadAskedOnlyForTheRest(kPath, FinishablePieces(), kSize);
    EXPECT_EQ(PlainRuns(kPath, kSize).size(), test_support::RestOf(FinishablePieces(), kSize).size())
        << "not one request for each hole";
}

} // namespace slow_link_road_change_test
} // namespace engine_road_test
