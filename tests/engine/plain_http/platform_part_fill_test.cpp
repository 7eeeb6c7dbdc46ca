// The plain road's fill of a part file that the download engine left with holes, through the Hivemesh_
// functions against the loopback server: each request asks for one missing run of the part file, and only
// an answer of exactly that run is written into it. Every file ends byte for byte the served one, with
// nothing of the engine's left in the folder.

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/engine/plain_http/platform_library_fixture.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"

#include <algorithm>
#include <unistd.h>

namespace plainhttp_test {
namespace part_fill_test {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kPiece = kEnginePieceLength;
constexpr std::uint64_t kBlock = kEngineControlBlockLength;

// What the download engine leaves of a served file of `size` bytes: its part file, `partLength` bytes long,
// and the record of its finished pieces and of the finished `blocks` of the first unfinished piece. The part
// file holds the served bytes of those pieces and blocks and other bytes everywhere else, so that a hole the
// fill leaves shows.
test_support::EnginePartOnDisk EngineLeft(std::uint64_t size, const std::vector<bool>& finished,
                                          const std::vector<bool>& blocks, std::uint64_t partLength) {
    const test_support::EngineControlFile pieces{.pieceLength = static_cast<std::uint32_t>(kPiece),
                                                 .totalLength = size,
                                                 .finished = finished,
                                                 .inFlightBlocks = blocks};
    const std::string record = pieces.Bytes();
    const nwEngineControl control =
        *nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    std::string part = LoopbackHttpServer::generatedBytes(0, partLength);
    for (const nwByteRun& missing : control.Missing()) {
        if (missing.offset >= partLength) {
            break;
        }
        const std::uint64_t end = std::min(missing.End(), partLength);
        std::transform(part.begin() + static_cast<std::ptrdiff_t>(missing.offset),
                       part.begin() + static_cast<std::ptrdiff_t>(end),
                       part.begin() + static_cast<std::ptrdiff_t>(missing.offset),
                       [](char byte) { return static_cast<char>(byte ^ 0x5a); });
    }
    return {part, record};
}

// The blocks of a whole piece in flight, those at `held` finished.
std::vector<bool> BlocksOfAPiece(const std::vector<std::size_t>& held) {
    std::vector<bool> blocks(kPiece / kBlock, false);
    for (const std::size_t block : held) {
        blocks[block] = true;
    }
    return blocks;
}

std::string RangeOf(const nwByteRun& run) {
    return "bytes=" + std::to_string(run.offset) + "-" + std::to_string(run.End() - 1);
}

class PartFillTest : public PlainHttpLibraryTest {
protected:
    std::vector<std::string> RangesOf(const std::string& path) const {
        std::vector<std::string> ranges;
        for (const auto& head : server_.requests(path)) {
            ranges.push_back(head.header("Range").value_or("(none)"));
        }
        return ranges;
    }

    // The file `name` is served as `path` and its job gives its size; the file's own name holds the first
    // `own` bytes, and the engine left `left` of it.
    void Prepare(const std::string& name, std::uint64_t size, std::uint64_t own,
                 const test_support::EnginePartOnDisk& left) {
        server_.addGenerated("/files/" + name, size);
        std::filesystem::create_directories(folder_);
        WriteWhole(folder_ + name, LoopbackHttpServer::generatedBytes(0, own));
        left.Write(folder_, name);
        AddFile(name, {"/files/" + name}, static_cast<std::int64_t>(size));
    }

    // The file is the served one, and nothing the engine left of it is in the folder.
    void ExpectTheServedFileAlone(const std::string& name, std::uint64_t size) const {
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + name) ==
                    LoopbackHttpServer::generatedBytes(0, size))
            << name << " is not the served file";
        const std::string parts = test_support::EnginePartFolder(folder_);
        for (const std::string& left : {nwEnginePartName(name), nwEngineRecordName(name),
                                        nwEngineControlName(name), nwEngineLockName(name)}) {
            EXPECT_FALSE(std::filesystem::exists(parts + left)) << left;
        }
    }

    std::size_t Count(std::uint32_t event) const {
        const std::vector<std::uint32_t> codes = target_.eventCodes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), event));
    }
};

// Holes of every kind: blocks of a piece in flight, two missing pieces side by side, and the short last piece
// beyond the part file's end. Each is asked for once, with exactly its bytes; the part file then takes the
// file's name in place of the file's own bytes, and the job counts every byte once.
TEST_F(PartFillTest, APartFileWithSeveralHolesIsFilledWithOneRequestForEachAndEndsAsTheServedFile) {
    constexpr std::uint64_t kSize = 6 * kPiece + 12345;
    Prepare("holes.bin", kSize, 1000,
            EngineLeft(kSize, {1, 0, 1, 0, 0, 1, 0}, BlocksOfAPiece({0, 1, 3}), 6 * kPiece));

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    EXPECT_EQ(RangesOf("/files/holes.bin"),
              (std::vector<std::string>{RangeOf({kPiece + 2 * kBlock, kBlock}),
                                        RangeOf({kPiece + 4 * kBlock, kPiece - 4 * kBlock}),
                                        RangeOf({3 * kPiece, 2 * kPiece}), RangeOf({6 * kPiece, 12345})}));
    ExpectTheServedFileAlone("holes.bin", kSize);
    EXPECT_EQ(Count(HIVEMESH_EVENT_FILE_DONE), 1u);
    EXPECT_EQ(Count(HIVEMESH_EVENT_JOB_ERROR), 0u);
    EXPECT_EQ(Progress().cbDone, kSize);
}

// The file's own bytes that the engine kept at the start of its part file count to the byte, its pieces only
// in whole blocks: a hole that begins in the block where the kept bytes end is asked for from their end on.
TEST_F(PartFillTest, AHoleThatBeginsInTheBlockWhereTheKeptBytesEndIsAskedForFromTheirEnd) {
    constexpr std::uint64_t kSize = 4 * kPiece;
    constexpr std::uint64_t kKept = 18 * kBlock + 5000;
    test_support::EnginePartOnDisk left = EngineLeft(kSize, {0, 0, 1, 0}, {}, kSize);
    left.part.replace(0, kKept, LoopbackHttpServer::generatedBytes(0, kKept));
    left.kept = kKept;
    Prepare("kept.bin", kSize, 0, left);

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    EXPECT_EQ(RangesOf("/files/kept.bin"), (std::vector<std::string>{RangeOf({kKept, 2 * kPiece - kKept}),
                                                                     RangeOf({3 * kPiece, kPiece})}));
    ExpectTheServedFileAlone("kept.bin", kSize);
    EXPECT_EQ(Progress().cbDone, kSize);
}

// Each answer that is not exactly the run asked for (a 206 of the whole run of a file of the record's size)
// ends the fill: the part file goes, and the file goes on from its own bytes with one open range, as any
// file does. A broken answer of the right run is no such answer: the next attempt asks for the rest of the
// run.
TEST_F(PartFillTest, AnAnswerThatIsNotTheRunAskedForEndsTheFillAndTheFileGoesOnFromItsOwnBytes) {
    constexpr std::uint64_t kSize = 3 * kPiece + 5000;
    constexpr std::uint64_t kOwn = 700;
    const std::string hole = RangeOf({kPiece, kPiece});
    const std::string ownName = "bytes=" + std::to_string(kOwn) + "-";
    const struct {
        std::string name;
        HttpFault fault;
        std::vector<std::string> ranges;
    } cases[] = {
        {"ignored.bin", HttpFault{.ignoreRange = true, .times = 1}, {hole, ownName}},
        {"refused.bin", HttpFault{.status = 416, .body = "no", .times = 1}, {hole, ownName}},
        {"another-range.bin", HttpFault{.rangeFrom = kPiece - 1000, .times = 1}, {hole, ownName}},
        {"another-total.bin",
         HttpFault{.contentRange = "bytes " + std::to_string(kPiece) + "-" + std::to_string(2 * kPiece - 1) +
                                   "/" + std::to_string(kSize + 1),
                   .times = 1},
         {hole, ownName}},
        {"unlabelled.bin",
         HttpFault{.status = 206, .body = LoopbackHttpServer::generatedBytes(kPiece, kPiece), .times = 1},
         {hole, ownName}},
        {"broken.bin",
         HttpFault{.dropAfterBytes = 300000, .times = 1},
         {hole, RangeOf({kPiece + 300000, kPiece - 300000}), RangeOf({3 * kPiece, 5000})}},
    };
    for (const auto& c : cases) {
        Prepare(c.name, kSize, kOwn, EngineLeft(kSize, {1, 0, 1, 0}, {}, 3 * kPiece + 5000));
        server_.setFault("/files/" + c.name, c.fault);
    }

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RangesOf("/files/" + c.name), c.ranges);
        ExpectTheServedFileAlone(c.name, kSize);
    }
    EXPECT_EQ(Count(HIVEMESH_EVENT_JOB_ERROR), 0u);
    // Bytes of a part file that went count no more.
    EXPECT_EQ(Progress().cbDone, std::size(cases) * kSize);
}

// The part file that the fill opens for a run is the one its record was written for, or none: another file
// put in its place between two runs is never written, and the file goes on from its own bytes.
TEST_F(PartFillTest, APartFileThatIsNotTheRecordsIsNeverWritten) {
    constexpr std::uint64_t kSize = 4 * kPiece;
    Prepare("swapped.bin", kSize, 0, EngineLeft(kSize, {1, 0, 1, 0}, {}, kSize));
    // The first run's answer waits after its first bytes: meanwhile another file takes the part file's name.
    server_.setFault("/files/swapped.bin", HttpFault{.stallAfterBytes = 1000, .times = 1});
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForRequests("/files/swapped.bin", 1));
    const std::string other = test_support::currentHome().root().string() + "/other.bin";
    const std::string otherBytes(kSize, 'o');
    WriteWhole(other, otherBytes);
    const std::string partPath = test_support::EnginePartFolder(folder_) + nwEnginePartName("swapped.bin");
    ASSERT_EQ(link(other.c_str(), (partPath + ".other").c_str()), 0);
    ASSERT_EQ(rename((partPath + ".other").c_str(), partPath.c_str()), 0);
    server_.release("/files/swapped.bin");
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    EXPECT_EQ(RangesOf("/files/swapped.bin"),
              (std::vector<std::string>{RangeOf({kPiece, kPiece}), "bytes=0-"}));
    EXPECT_TRUE(test_support::ReadFileBytes(other) == otherBytes) << "the other file was written";
    ExpectTheServedFileAlone("swapped.bin", kSize);
    EXPECT_EQ(Count(HIVEMESH_EVENT_JOB_ERROR), 0u);
    EXPECT_EQ(Progress().cbDone, kSize);
}

// A run that arrives whole while the part file's record cannot be written (here a folder in the way of the
// record's temporary name) fails its attempt, and the next attempt vouches for the run before it asks for
// anything more: it never asks for the run's empty rest (a range that ends before it starts, which a server
// answers with the whole file) and never gives the part file up. While the record stays unwritable the job
// fails with the part file and its record as the engine left them; once the record can be written again, the
// job asks only for what the record does not vouch for.
TEST_F(PartFillTest, ARunThatArrivedWhileItsRecordCouldNotBeWrittenIsVouchedForBeforeAnythingMoreIsAskedFor) {
    constexpr std::uint64_t kSize = 4 * kPiece;
    const std::string path = "/files/unvouched.bin";
    Prepare("unvouched.bin", kSize, 0, EngineLeft(kSize, {1, 0, 1, 0}, {}, kSize));
    server_.setFault(path, HttpFault{.stallAfterBytes = 1000, .times = 1});
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForRequests(path, 1));
    const std::string blocker =
        test_support::EnginePartFolder(folder_) + nwEngineTemporaryName(nwEngineRecordName("unvouched.bin"));
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    server_.release(path);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_ERROR))
        << "the job went on, asking for " << testing::PrintToString(RangesOf(path));

    EXPECT_EQ(RangesOf(path), (std::vector<std::string>{RangeOf({kPiece, kPiece})}));
    const std::optional<nwEnginePart> part =
        test_support::EnginePartOf(folder_, "unvouched.bin", static_cast<std::int64_t>(kSize));
    ASSERT_TRUE(part && part->resume) << "the part file or its record went";
    EXPECT_EQ(part->resume->Missing(), (std::vector<nwByteRun>{{kPiece, kPiece}, {3 * kPiece, kPiece}}));

    std::filesystem::remove(blocker);
    HIVEMESH_JOB again = nullptr;
    ASSERT_EQ(Hivemesh_CreateJob(&again, "fal", "again"), HIVEMESH_OK);
    job_ = again;
    AddFile("unvouched.bin", {path}, static_cast<std::int64_t>(kSize));
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    EXPECT_EQ(RangesOf(path), (std::vector<std::string>{RangeOf({kPiece, kPiece}), RangeOf({kPiece, kPiece}),
                                                        RangeOf({3 * kPiece, kPiece})}));
    ExpectTheServedFileAlone("unvouched.bin", kSize);
}

// Only a stop or a release ends a stalled answer.
class StoppedPartFillTest : public PartFillTest {
protected:
    StoppedPartFillTest() { receiveTimeout_ = test_support::kTimeOutNoTestWaitsOut; }
};

// What arrives of a long hole is vouched for in the part file's record as it comes: stopped in the middle,
// the part file keeps it, and the next run asks only for the rest of the hole.
TEST_F(StoppedPartFillTest, AStopInTheMiddleOfALongHoleKeepsWhatWasVouchedForAndTheNextRunAsksForTheRest) {
    constexpr std::uint64_t kSize = 24 * kPiece;
    constexpr nwByteRun kHole{kPiece, 19 * kPiece};
    constexpr std::uint64_t kArrived = 9 * kPiece + 100000;
    std::vector<bool> finished(24, false);
    finished[0] = true;
    for (std::size_t piece = 20; piece < 24; ++piece) {
        finished[piece] = true;
    }
    Prepare("long.bin", kSize, 0, EngineLeft(kSize, finished, {}, kSize));
    server_.setFault("/files/long.bin", HttpFault{.stallAfterBytes = kArrived, .times = 1});

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    for (std::size_t ticks = 1; Progress().cbDone < 5 * kPiece + kArrived; ++ticks) {
        ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_PROGRESS, ticks));
    }
    ASSERT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);

    // The record vouches for the hole's first bytes, at least the step of a flush, all served ones.
    const std::optional<nwEnginePart> part =
        test_support::EnginePartOf(folder_, "long.bin", static_cast<std::int64_t>(kSize));
    ASSERT_TRUE(part && part->resume);
    const std::vector<nwByteRun> missing = part->resume->Missing();
    ASSERT_EQ(missing.size(), 1u);
    const std::uint64_t vouched = missing.front().offset;
    EXPECT_EQ(missing.front().End(), kHole.End());
    EXPECT_GE(vouched, kHole.offset + 8 * kPiece);
    EXPECT_LE(vouched, kHole.offset + kArrived);
    EXPECT_TRUE(
        test_support::ReadFileBytes(test_support::EnginePartFolder(folder_) + nwEnginePartName("long.bin"))
            .substr(kHole.offset, vouched - kHole.offset) ==
        LoopbackHttpServer::generatedBytes(kHole.offset, vouched - kHole.offset))
        << "the record vouches for bytes that are not the served ones";

    server_.release("/files/long.bin");
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    EXPECT_EQ(RangesOf("/files/long.bin"),
              (std::vector<std::string>{RangeOf(kHole), RangeOf({vouched, kHole.End() - vouched})}));
    ExpectTheServedFileAlone("long.bin", kSize);
    EXPECT_EQ(Progress().cbDone, kSize);
}

} // namespace part_fill_test
} // namespace plainhttp_test
