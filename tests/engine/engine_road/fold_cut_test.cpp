// The fold of the engine's part file into the file's own name, cut short at each of its steps (a kill or a
// power cut between them), through the Hivemesh_ functions with the real engine program. The fold cuts the
// part file to the bytes its record vouches for from byte 0 on and gives it the file's name: the plain road
// folds so a part file whose record names nothing beyond those bytes, and so ends the fill of one with holes.
// Here the part file is the engine's own, with holes: its first piece and its last arrived, the two between
// stopped midway, and its record names both, so that the part file is as long as the file and a fold cut
// short may leave the last piece's bytes beyond the cut. The steps' states are made with the part file
// functions the fold is made of. Nothing left by any of them vouches for a hole: the next job, on the engine
// or on plain HTTP, ends with the file byte for byte the served one and nothing else in the download folder.

#include "tests/engine/engine_road/engine_road_fixture.h"

namespace engine_road_test {
namespace fold_cut_test {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kSize = 4 * kMiB;
const std::string kPath = "/files/big.pak";
const std::string kName = "big.pak";

// The steps of a fold: each row's fold stops after the step.
enum class FoldStep {
    RecordCut,   // the record rewritten to vouch for no more than the bytes from the start, aria2's control
                 // gone
    PartFileCut, // the part file cut to those bytes
    Renamed,     // the part file renamed to the file's own name; the record still beside where it was
};

struct FoldCutCase {
    FoldStep step;
    Road road; // of the next job
};

std::string CaseName(const testing::TestParamInfo<FoldCutCase>& info) {
    static const char* const kSteps[] = {"RecordCut", "PartFileCut", "Renamed"};
    return std::string("After") + kSteps[static_cast<int>(info.param.step)] + "On" +
           (info.param.road == Road::Engine ? "TheEngine" : "PlainHttp");
}

class AFoldCutShort : public EngineRoadTest, public testing::WithParamInterface<FoldCutCase> {
protected:
    // The engine holds the file's first and last pieces, and its record names both; the job is stopped and
    // the library ended then, the part file left as the engine had it.
    void LeaveAPartFileWithHoles() {
        server_.setFault(kPath, HttpFault{.stallAtOffsets = {kMiB + 300000, 2 * kMiB + 300000},
                                          .userAgentContains = "aria2"});
        HIVEMESH_JOB job = StartOneFileJob(kPath, static_cast<std::int64_t>(kSize));
        ASSERT_TRUE(WaitUntil([this] {
            const std::optional<nwEnginePart> part =
                test_support::EnginePartOf(folder_, kName, static_cast<std::int64_t>(kSize));
            return part && part->record && part->record->LastVouchedEnd() == kSize;
        })) << "the engine's record never named the last piece";
        ASSERT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
        EndTheLibrary();
        server_.clearFault(kPath);
        server_.release(kPath);
    }

    // What the fold leaves when it stops after `step`, made with the part file functions it is made of.
    void FoldUntil(FoldStep step) const {
        const std::optional<nwEnginePartFolder> folder = nwEnginePartFolder::Open(folder_, false);
        ASSERT_TRUE(folder);
        const nwEnginePart part = nwEnginePart::Read(*folder, kName, static_cast<std::int64_t>(kSize));
        ASSERT_TRUE(part.record);
        ASSERT_GE(part.vouched, kMiB);
        ASSERT_LT(part.vouched, 2 * kMiB);
        if (step == FoldStep::RecordCut) {
            // The cut's first step: aria2's control goes, and the record vouches for the bytes from the start
            // alone.
            unlinkat(folder->PartsFd(), nwEngineControlName(kName).c_str(), 0);
            ASSERT_TRUE(nwWriteEngineRecord(
                *folder, kName,
                nwEnginePartRecord{part.file, kSize, part.vouched, nwEngineControl::Empty(kSize)}));
            return;
        }
        ASSERT_TRUE(nwCutEnginePart(*folder, kName, part, part.vouched));
        if (step == FoldStep::Renamed) {
            ASSERT_EQ(renameat(folder->PartsFd(), nwEnginePartName(kName).c_str(), folder->FolderFd(),
                               kName.c_str()),
                      0);
            const std::string own = test_support::ReadFileBytes(folder_ + kName);
            EXPECT_TRUE(own == LoopbackHttpServer::generatedBytes(0, part.vouched));
        }
    }
};

TEST_P(AFoldCutShort, LeavesNothingThatVouchesForAHoleAndTheNextJobBringsTheFileWhole) {
    server_.addGenerated(kPath, kSize);
    LeaveAPartFileWithHoles();
    FoldUntil(GetParam().step);
    ExpectThePartFileVouchesOnlyFor(folder_, kName, LoopbackHttpServer::generatedBytes(0, kSize));

    StartTheLibraryOn(GetParam().road);
    HIVEMESH_JOB job = StartOneFileJob(kPath, static_cast<std::int64_t>(kSize));
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
    EXPECT_EQ(JobErrors(job), std::vector<std::uint32_t>{});
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + kName) == LoopbackHttpServer::generatedBytes(0, kSize))
        << "the file is not the served one";
    ExpectTheFolderHoldsOnly({kName});
    if (GetParam().road == Road::Engine) {
        EXPECT_EQ(FirstPlainRange(kPath), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AFoldCutShort,
                         testing::Values(FoldCutCase{FoldStep::RecordCut, Road::Engine},
                                         FoldCutCase{FoldStep::PartFileCut, Road::Engine},
                                         FoldCutCase{FoldStep::Renamed, Road::Engine},
                                         FoldCutCase{FoldStep::RecordCut, Road::PlainHttp},
                                         FoldCutCase{FoldStep::PartFileCut, Road::PlainHttp},
                                         FoldCutCase{FoldStep::Renamed, Road::PlainHttp}),
                         CaseName);

} // namespace fold_cut_test
} // namespace engine_road_test
