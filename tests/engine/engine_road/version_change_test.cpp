// The served file changes between two runs of its job, through the Hivemesh_ functions with the real engine
// program: each version has bytes and a size of its own. What the engine left of the older version (a part
// file that began with the file's own prefix, and the record bound to that version's size) never counts as
// bytes of the newer one, whichever road goes on, with the file's size given to the job or not, however the
// runs end. Every row ends with the job complete, the file byte for byte the version served then, and
// nothing else left in the download folder.

#include "tests/engine/engine_road/engine_road_fixture.h"

namespace engine_road_test {
namespace version_change_test {

using test_support::HttpFault;

const std::string kPath = "/files/big.pak";
const std::string kName = "big.pak";
// The file's own bytes at the first run: a prefix that ends inside a piece and inside a block, as the
// plain road leaves one.
constexpr std::uint64_t kHeldPrefix = 1060921;

struct Version {
    std::uint8_t number;
    std::uint64_t size;
};

// aria2's requests stop 100000 bytes into each of the pieces from `first` to before `end`; the other pieces
// run through.
HttpFault EngineStallsInPieces(std::uint64_t first, std::uint64_t end) {
    HttpFault fault{.userAgentContains = "aria2"};
    for (std::uint64_t piece = first; piece < end; ++piece) {
        fault.stallAtOffsets.push_back(piece * kEnginePieceLength + 100000);
    }
    return fault;
}

// Growing, the sizes of a measured run; shrinking, the sizes of a whole older file that a job of the newer
// size found at the file's own name.
constexpr Version kGrownFrom{1, 4 * kMiB};
constexpr Version kGrownTo{2, 5 * kMiB};
constexpr Version kShrunkFrom{1, 5997631};
constexpr Version kShrunkTo{2, 3460945};

// The number of pieces of a file of `size` bytes.
std::uint64_t Pieces(std::uint64_t size) {
    return (size + kEnginePieceLength - 1) / kEnginePieceLength;
}

class VersionChangeTest : public EngineRoadTest {
protected:
    void Serve(const Version& version) {
        server_.addContent(kPath, VersionBytes(version.number, version.size));
        server_.clearFault(kPath);
    }

    void WriteOwnBytes(const Version& version, std::uint64_t count) const {
        fs::create_directories(folder_);
        std::ofstream(folder_ + kName, std::ios::binary)
            << VersionBytes(version.number, version.size).substr(0, count);
    }

    // A first run on the engine: the file's own prefix of `version` moves into the part file, whose record
    // the engine binds to the version's size (once aria2 learned it, when the job does not give it); then
    // the job is stopped and deleted, the part file and its record left behind.
    void RunOnTheEngineUntilItsRecordHoldsTheSize(const Version& version, bool sizeGiven) {
        Serve(version);
        WriteOwnBytes(version, kHeldPrefix);
        server_.setFault(kPath, EngineStallsInPieces(1, Pieces(version.size)));
        HIVEMESH_JOB job = StartOneFileJob(kPath, sizeGiven ? static_cast<std::int64_t>(version.size) : -1);
        ASSERT_TRUE(WaitUntil([&] {
            const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, kName);
            return part && part->record && part->record->total == version.size &&
                   EngineRequestsFor(kPath) > 0;
        })) << "the engine never bound its record to the file's size";
        ASSERT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
        ASSERT_EQ(Hivemesh_DeleteJob(job), HIVEMESH_OK);
    }

    // The job completes with the file byte for byte `version`, and the folder holds nothing else.
    void ExpectTheServedVersion(const Version& version) {
        ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
        const std::string file = test_support::ReadFileBytes(folder_ + kName);
        EXPECT_EQ(file.size(), version.size);
        EXPECT_TRUE(file == VersionBytes(version.number, version.size))
            << "the file is not the served version";
        ExpectTheFolderHoldsOnly({kName});
    }

    std::size_t PlainRequests() const {
        const auto heads = server_.requests(kPath);
        return static_cast<std::size_t>(
            std::count_if(heads.begin(), heads.end(), [](const auto& head) { return !FromEngine(head); }));
    }
};

// ---- The older version's record beside a part file that the newer version fills ----

enum class End { Stop, Kill };

struct RefillCase {
    End end;
    Road then;
};

std::string RefillName(const testing::TestParamInfo<RefillCase>& info) {
    return std::string(info.param.end == End::Stop ? "Stopped" : "Killed") + "ThenOn" +
           (info.param.then == Road::Engine ? "TheEngine" : "PlainHttp");
}

class AnOlderVersionsRecord : public VersionChangeTest, public testing::WithParamInterface<RefillCase> {};

// The engine took the 4 MiB version's prefix over and bound its record to that size; the server then serves
// 5 MiB of other bytes. The second run's aria2 reaches the end of the file on the connection of the last
// piece while the pieces between wait, so that the part file is as long as the old record could name, and
// that run ends there. Nothing of the old record vouches for those holes: the file comes whole as the
// newer version.
TEST_P(AnOlderVersionsRecord, VouchesForNothingOfAPartFileTheNewerVersionFills) {
    RunOnTheEngineUntilItsRecordHoldsTheSize(kGrownFrom, true);
    Serve(kGrownTo);
    server_.setFault(kPath, EngineStallsInPieces(0, Pieces(kGrownTo.size) - 1));
    HIVEMESH_JOB job = StartOneFileJob(kPath, static_cast<std::int64_t>(kGrownTo.size));
    ASSERT_TRUE(WaitUntil([this] { return PartFileSize(folder_, kName) == kGrownTo.size; }))
        << "the part file never reached the file's length";
    if (GetParam().end == End::Stop) {
        ASSERT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
    } else {
        KillEngines();
    }
    ExpectThePartFileVouchesOnlyFor(folder_, kName, VersionBytes(kGrownTo.number, kGrownTo.size));

    if (GetParam().then == Road::Engine) {
        server_.clearFault(kPath);
        server_.release(kPath);
        if (GetParam().end == End::Stop) {
            ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        }
        ExpectTheServedVersion(kGrownTo);
        EXPECT_EQ(PlainRequests(), 0u);
    } else {
        EndTheLibrary();
        StartTheLibraryOn(Road::PlainHttp);
        StartOneFileJob(kPath, static_cast<std::int64_t>(kGrownTo.size));
        ExpectTheServedVersion(kGrownTo);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AnOlderVersionsRecord,
                         testing::Values(RefillCase{End::Stop, Road::Engine},
                                         RefillCase{End::Kill, Road::Engine},
                                         RefillCase{End::Stop, Road::PlainHttp},
                                         RefillCase{End::Kill, Road::PlainHttp}),
                         RefillName);

// ---- A file whose size changes on the server between runs ----

enum class Held {
    OlderVersionsPart, // the part file and record of a first run on the engine
    WholeOlderVersion, // the file's own name holds all of the older version
};

struct SizeChangeCase {
    Held held;
    Version older;
    Version newer;
    Road road; // of the second run
    bool sizeGiven;
};

std::string SizeChangeName(const testing::TestParamInfo<SizeChangeCase>& info) {
    const SizeChangeCase& c = info.param;
    return std::string(c.held == Held::OlderVersionsPart ? "PartOf" : "WholeOf") +
           (c.newer.size > c.older.size ? "ASmaller" : "ALarger") + "OlderVersionOn" +
           (c.road == Road::Engine ? "TheEngine" : "PlainHttp") +
           (c.sizeGiven ? "SizeGiven" : "SizeNotGiven");
}

class AFileWhoseSizeChanged : public VersionChangeTest, public testing::WithParamInterface<SizeChangeCase> {};

// The older version's bytes, in a part file of the engine or whole at the file's own name, are never taken
// for the newer version's: the second run, on either road, brings the newer version whole. A size the job
// gives is the newer version's (the caller's file list changed with the server).
TEST_P(AFileWhoseSizeChanged, ComesWholeAsTheNewerVersion) {
    const SizeChangeCase& c = GetParam();
    if (c.held == Held::OlderVersionsPart) {
        RunOnTheEngineUntilItsRecordHoldsTheSize(c.older, c.sizeGiven);
    } else {
        WriteOwnBytes(c.older, c.older.size);
    }
    Serve(c.newer);
    if (c.road == Road::PlainHttp) {
        EndTheLibrary();
        StartTheLibraryOn(Road::PlainHttp);
    }
    StartOneFileJob(kPath, c.sizeGiven ? static_cast<std::int64_t>(c.newer.size) : -1);
    ExpectTheServedVersion(c.newer);
    if (c.road == Road::Engine && c.sizeGiven) {
        EXPECT_EQ(PlainRequests(), 0u) << "the engine did not bring the file itself";
    }
}

// A whole older version that grows is a prefix of the newer one as far as anyone can tell without a
// validator: it has no row.
std::vector<SizeChangeCase> SizeChangeCases() {
    std::vector<SizeChangeCase> cases;
    for (const Road road : {Road::Engine, Road::PlainHttp}) {
        for (const bool sizeGiven : {true, false}) {
            cases.push_back({Held::OlderVersionsPart, kGrownFrom, kGrownTo, road, sizeGiven});
            cases.push_back({Held::OlderVersionsPart, kShrunkFrom, kShrunkTo, road, sizeGiven});
            cases.push_back({Held::WholeOlderVersion, kShrunkFrom, kShrunkTo, road, sizeGiven});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, AFileWhoseSizeChanged, testing::ValuesIn(SizeChangeCases()), SizeChangeName);

} // namespace
} // namespace engine_road_test
