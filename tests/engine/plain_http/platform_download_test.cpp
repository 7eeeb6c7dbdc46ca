#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/engine/plain_http/platform_library_fixture.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"

#include <algorithm>
#include <optional>

namespace plainhttp_test {
namespace {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::size_t CountOf(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

std::vector<std::uint32_t> Without(std::vector<std::uint32_t> codes, std::uint32_t dropped) {
    codes.erase(std::remove(codes.begin(), codes.end(), dropped), codes.end());
    return codes;
}

std::vector<std::string> RangesOf(const LoopbackHttpServer& server, const std::string& path) {
    std::vector<std::string> ranges;
    for (const auto& head : server.requests(path)) {
        ranges.push_back(head.header("Range").value_or("(none)"));
    }
    return ranges;
}

HttpFault StallAtHead() {
    HttpFault fault;
    fault.stallAfterBytes = 0;
    return fault;
}

// Three files; the second and third stall after their heads until released, so that the one-second
// progress events can be watched between the files.
TEST_F(PlainHttpLibraryTest, ThreeFileJobReportsStartProgressEachFileAndCompletion) {
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    const std::vector<std::string> bodies{LoopbackHttpServer::generatedBytes(0, 300000),
                                          LoopbackHttpServer::generatedBytes(7, 1200000),
                                          LoopbackHttpServer::generatedBytes(13, 2500000)};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        server_.addContent("/files/" + names[i], bodies[i]);
        AddFile(names[i], {"/files/" + names[i]}, static_cast<std::int64_t>(bodies[i].size()));
        total += bodies[i].size();
    }
    server_.setFault("/files/b.bin", StallAtHead());
    server_.setFault("/files/c.bin", StallAtHead());

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_START));
    HIVEMESH_JOB_START start{};
    EXPECT_EQ(Hivemesh_GetJobStart(job_, &start), HIVEMESH_OK);
    EXPECT_EQ(start.totalFiles, 3u);
    EXPECT_EQ(start.cbTotal, total);

    std::uint64_t doneBefore = 0;
    for (std::size_t stalled = 1; stalled < names.size(); ++stalled) {
        ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_FILE_DONE, stalled));
        // While the next file stalls, the tick reports the bytes of the files before it, once a second.
        const std::size_t ticks = CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_PROGRESS);
        ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_PROGRESS, ticks + 2));
        const HIVEMESH_JOB_PROGRESS progress = Progress();
        EXPECT_GT(progress.cbDone, doneBefore);
        EXPECT_EQ(
            progress.cbDone, total - [&] {
                std::uint64_t rest = 0;
                for (std::size_t i = stalled; i < bodies.size(); ++i) {
                    rest += bodies[i].size();
                }
                return rest;
            }());
        doneBefore = progress.cbDone;
        server_.release("/files/" + names[stalled]);
    }
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    for (std::size_t i = 0; i < names.size(); ++i) {
        HIVEMESH_FILE_DONE done{};
        EXPECT_EQ(Hivemesh_GetFileDone(job_, &done), HIVEMESH_OK);
        EXPECT_EQ(done.doneFiles, i + 1);
        EXPECT_STREQ(done.szText, (server_.url("/files/" + names[i]) + "," + folder_ + names[i]).c_str());
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + names[i]), bodies[i]) << names[i];
    }
    HIVEMESH_JOB_COMPLETE complete{};
    EXPECT_EQ(Hivemesh_GetJobComplete(job_, &complete), HIVEMESH_OK);
    EXPECT_EQ(complete.totalFiles, 3u);
    EXPECT_EQ(complete.doneFiles, 3u);
    const HIVEMESH_JOB_PROGRESS last = Progress();
    EXPECT_EQ(last.cbDone, total);
    EXPECT_EQ(last.cbTotal, total);
    EXPECT_EQ(last.doneFiles, 3u);
    EXPECT_EQ(last.percent, 100u);

    EXPECT_EQ(Without(target_.eventCodes(), HIVEMESH_EVENT_JOB_PROGRESS),
              (std::vector<std::uint32_t>{HIVEMESH_EVENT_ENGINE_FAILED, HIVEMESH_EVENT_JOB_START,
                                          HIVEMESH_EVENT_FILE_DONE, HIVEMESH_EVENT_FILE_DONE,
                                          HIVEMESH_EVENT_FILE_DONE, HIVEMESH_EVENT_JOB_COMPLETE}));
}

std::uint64_t RangeOffset(const std::string& range) {
    return std::stoull(range.substr(std::string("bytes=").size()));
}

// Every response breaks off mid-body for a while: each attempt resumes after the bytes on disk.
TEST_F(PlainHttpLibraryTest, DroppedTransfersResumeUntilTheFilesAreComplete) {
    constexpr std::uint64_t kDropAfter = 10 * kMiB + kMiB / 2;
    const std::vector<std::pair<std::string, std::uint64_t>> files{{"one.bin", 15 * kMiB},
                                                                   {"two.bin", 25 * kMiB}};
    for (const auto& [name, size] : files) {
        server_.addGenerated("/files/" + name, size);
        HttpFault drop;
        drop.dropAfterBytes = kDropAfter;
        drop.times = 2;
        server_.setFault("/files/" + name, drop);
        AddFile(name, {"/files/" + name}, static_cast<std::int64_t>(size));
    }

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + name) ==
                    LoopbackHttpServer::generatedBytes(0, size));
        // Each attempt starts after what the one before it delivered, never beyond it.
        const std::vector<std::string> ranges = RangesOf(server_, "/files/" + name);
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(ranges.front(), "bytes=0-");
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            EXPECT_GT(RangeOffset(ranges[i]), RangeOffset(ranges[i - 1])) << ranges[i];
            EXPECT_LE(RangeOffset(ranges[i]), i * kDropAfter) << ranges[i];
        }
    }
    EXPECT_EQ(server_.requestCount("/files/two.bin"), 3u);
    EXPECT_EQ(Progress().cbDone, 40 * kMiB);
    EXPECT_EQ(CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_ERROR), 0u);
}

// What a file already holds on disk decides where its request starts; an answer that does not continue
// those bytes makes the file start again from byte 0.
TEST_F(PlainHttpLibraryTest, BytesOnDiskAreResumedOrTakenAsCompleteOrReplacedWhenTheAnswerDoesNotFit) {
    struct Case {
        std::string name;
        std::string onDisk;
        std::optional<HttpFault> fault;
        std::vector<std::string> expectedRanges;
        // What the download engine left in the part folder: its part file (the third of four pieces
        // missing), with its record of the pieces and of the file's own bytes beside it.
        std::optional<test_support::EnginePartOnDisk> enginePart = std::nullopt;
    };
    const std::string body = LoopbackHttpServer::generatedBytes(0, 50000);
    const std::string junk(1000, 'x');
    const std::string enginePart = body.substr(0, 32768) + std::string(16384, '\0') + body.substr(49152);
    const test_support::EngineControlFile pieces{
        .pieceLength = 16384, .totalLength = 50000, .finished = {true, true, false, true}};
    using test_support::EnginePartOnDisk;
    const std::vector<Case> cases{
        {"partial.bin", body.substr(0, 1000), std::nullopt, {"bytes=1000-"}},
        // 416: the file counts as complete with what it holds.
        {"complete.bin", body, std::nullopt, {"bytes=50000-"}},
        // A 200 to the ranged request is the whole file: it replaces the bytes.
        {"whole.bin", junk, HttpFault{.ignoreRange = true}, {"bytes=1000-"}},
        // So is a 206 for the whole file.
        {"whole-part.bin", junk, HttpFault{.rangeFrom = 0}, {"bytes=1000-"}},
        // A 206 for another part, or one that does not say which part, belongs nowhere: the attempt fails
        // and the next one asks for the file from byte 0.
        {"other-part.bin",
         body.substr(0, 1000),
         HttpFault{.rangeFrom = 500, .times = 1},
         {"bytes=1000-", "bytes=0-"}},
        {"unlabelled-part.bin",
         body.substr(0, 1000),
         HttpFault{.status = 206, .body = body.substr(1000), .times = 1},
         {"bytes=1000-", "bytes=0-"}},
        // The engine's pieces count wherever they lie, and only when its record vouches for them: the request
        // asks for the missing piece alone, written into the part file, which then takes the file's name in
        // place of the file's own bytes. The file's own bytes win when they are more.
        {"engine-part.bin",
         "",
         std::nullopt,
         {"bytes=32768-49151"},
         EnginePartOnDisk{enginePart, pieces.Bytes()}},
        {"engine-part-ahead.bin",
         body.substr(0, 1000),
         std::nullopt,
         {"bytes=32768-49151"},
         EnginePartOnDisk{enginePart, pieces.Bytes()}},
        {"engine-part-short-control.bin",
         "",
         std::nullopt,
         {"bytes=0-"},
         EnginePartOnDisk{enginePart, pieces.Bytes().substr(0, 40)}},
        {"engine-part-behind.bin",
         body.substr(0, 40000),
         std::nullopt,
         {"bytes=40000-"},
         EnginePartOnDisk{enginePart, pieces.Bytes()}},
        // A file longer than the job's size is not a prefix of it (it changed on the server): it starts over,
        // and so does an engine part file whose record was written for another size.
        {"longer.bin", body + junk, std::nullopt, {"bytes=0-"}},
        {"engine-part-other-size.bin",
         "",
         std::nullopt,
         {"bytes=0-"},
         EnginePartOnDisk{enginePart, test_support::EngineControlFile{.pieceLength = 16384,
                                                                      .totalLength = 60000,
                                                                      .finished = {true, true, false, false}}
                                          .Bytes()}},
        // The file's own bytes that the engine took over come back, whatever else its record says.
        {"engine-part-kept.bin",
         "",
         std::nullopt,
         {"bytes=40000-"},
         EnginePartOnDisk{body.substr(0, 40000) + std::string(10000, '\0'), std::nullopt, 40000}},
    };
    std::filesystem::create_directories(folder_);
    for (const Case& c : cases) {
        server_.addContent("/files/" + c.name, body);
        if (c.fault) {
            server_.setFault("/files/" + c.name, *c.fault);
        }
        if (!c.onDisk.empty() || !c.enginePart) {
            WriteWhole(folder_ + c.name, c.onDisk);
        }
        if (c.enginePart) {
            c.enginePart->Write(folder_, c.name);
        }
        AddFile(c.name, {"/files/" + c.name}, static_cast<std::int64_t>(body.size()));
    }

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    for (const Case& c : cases) {
        EXPECT_EQ(RangesOf(server_, "/files/" + c.name), c.expectedRanges) << c.name;
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + c.name) == body) << c.name;
        const std::string parts = test_support::EnginePartFolder(folder_);
        EXPECT_FALSE(std::filesystem::exists(parts + nwEnginePartName(c.name))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(parts + nwEngineControlName(c.name))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(parts + nwEngineRecordName(c.name))) << c.name;
    }
    EXPECT_EQ(CountOf(target_.eventCodes(), HIVEMESH_EVENT_FILE_DONE), cases.size());
    EXPECT_EQ(CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_ERROR), 0u);
    HIVEMESH_JOB_COMPLETE complete{};
    EXPECT_EQ(Hivemesh_GetJobComplete(job_, &complete), HIVEMESH_OK);
    EXPECT_EQ(complete.doneFiles, cases.size());
    // Bytes on disk count once; bytes thrown away by a restart do not count at all.
    EXPECT_EQ(Progress().cbDone, cases.size() * body.size());
    EXPECT_EQ(Progress().cbTotal, cases.size() * body.size());
}

// The receive time-out ends a stalled attempt; long enough that the bytes before the stall come first on
// a loaded machine.
class BrokenTransferTest : public PlainHttpLibraryTest {
protected:
    BrokenTransferTest() { receiveTimeout_ = 2s; }
};

// Every answer breaks off after the same number of bytes, by stalling past the receive time-out or by
// dropping the connection: what came is kept on disk, and each further attempt asks for the bytes after it.
TEST_F(BrokenTransferTest, BytesBeforeAStallOrADropStayOnDiskAndTheNextAttemptAsksForTheRest) {
    constexpr std::uint64_t kPrefix = 700000;
    constexpr std::uint64_t kSize = 4 * kMiB;
    const struct {
        std::string path;
        HttpFault fault;
    } cases[] = {
        {"/files/stalled.bin", HttpFault{.stallAfterBytes = kPrefix}},
        {"/files/dropped.bin", HttpFault{.dropAfterBytes = kPrefix}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string name = c.path.substr(c.path.rfind('/') + 1);
        HIVEMESH_JOB job = nullptr;
        ASSERT_EQ(Hivemesh_CreateJob(&job, "fal", name.c_str()), HIVEMESH_OK);
        job_ = job;
        server_.addGenerated(c.path, kSize);
        server_.setFault(c.path, c.fault);
        AddFile(name, {c.path}, static_cast<std::int64_t>(kSize));
        const std::size_t errors = CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_ERROR);

        ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
        // Three broken attempts on the only mirror fail the file.
        ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_ERROR, errors + 1));
        EXPECT_EQ(PopError().code, HIVEMESH_JOBERR_DOWNLOAD_FAILED);
        EXPECT_EQ(RangesOf(server_, c.path),
                  (std::vector<std::string>{"bytes=0-", "bytes=700000-", "bytes=1400000-"}));
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + name) ==
                    LoopbackHttpServer::generatedBytes(0, 3 * kPrefix));
        EXPECT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);
    }
}

TEST_F(PlainHttpLibraryTest, AMirrorThatFailsThreeTimesFallsThroughToTheNext) {
    const std::string body = LoopbackHttpServer::generatedBytes(0, 4000);
    server_.addContent("/second/m.bin", body);
    AddFile("m.bin", {"/first/m.bin", "/second/m.bin"}, static_cast<std::int64_t>(body.size()));

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));

    EXPECT_EQ(server_.requestCount("/first/m.bin"), 3u); // 404 each time
    EXPECT_EQ(server_.requestCount("/second/m.bin"), 1u);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "m.bin") == body);
    EXPECT_EQ(CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_ERROR), 0u);
}

TEST_F(PlainHttpLibraryTest, AFileThatFailsOnEveryMirrorRaisesTheDownloadErrorAndStopsTheJobThere) {
    server_.addContent("/files/later.bin", "never asked for");
    AddFile("gone.bin", {"/first/gone.bin", "/second/gone.bin"}, 100);
    AddFile("later.bin", {"/files/later.bin"}, 15);

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_ERROR));

    const JobError error = PopError();
    EXPECT_EQ(error.code, HIVEMESH_JOBERR_DOWNLOAD_FAILED);
    EXPECT_EQ(error.text, server_.url("/second/gone.bin"));
    EXPECT_EQ(server_.requestCount("/first/gone.bin"), 3u);
    EXPECT_EQ(server_.requestCount("/second/gone.bin"), 3u);
    EXPECT_EQ(server_.requestCount("/files/later.bin"), 0u);
    const std::string log = LogText();
    EXPECT_NE(log.find("[SDK]CPlatformSession::OnHttpClientExClosed() - Max retry is over : " + error.text),
              std::string::npos);
    EXPECT_NE(log.find("[SDK]CPlatFormDownloader::OnPlatFormSessionFail() - url=" + error.text),
              std::string::npos);
    // The job stays with the downloader until it is stopped.
    EXPECT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);
}

// Sizes that the job lacks are asked for first, at most five at once, and summed with the known ones.
TEST_F(PlainHttpLibraryTest, MissingSizesAreCheckedAtMostFiveAtOnceAndSummed) {
    std::uint64_t total = 0;
    for (int i = 0; i < 7; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        const std::string body = LoopbackHttpServer::generatedBytes(static_cast<std::uint64_t>(i), 1000 + i);
        server_.addContent("/sizes/" + name, body);
        HttpFault hold;
        hold.holdBeforeHead = true;
        server_.setFault("/sizes/" + name, hold);
        AddFile(name, {"/sizes/" + name}, -1);
        total += body.size();
    }
    server_.addContent("/sizes/known.bin", "0123456789");
    AddFile("known.bin", {"/sizes/known.bin"}, 10);
    total += 10;

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    // Every request is held at the server until its path is released, so a new one can only come when
    // a released one has finished: five at first, then one more for each release.
    ASSERT_TRUE(server_.waitForRequests(5));
    EXPECT_EQ(server_.requestCount(), 5u);
    for (std::size_t released = 1; released <= 2; ++released) {
        server_.release("/sizes/s" + std::to_string(released - 1) + ".bin");
        ASSERT_TRUE(server_.waitForRequests(5 + released));
        EXPECT_EQ(server_.requestCount(), 5 + released);
    }
    for (int i = 2; i < 7; ++i) {
        server_.release("/sizes/s" + std::to_string(i) + ".bin");
    }
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_START));
    HIVEMESH_JOB_START start{};
    EXPECT_EQ(Hivemesh_GetJobStart(job_, &start), HIVEMESH_OK);
    EXPECT_EQ(start.totalFiles, 8u);
    EXPECT_EQ(start.cbTotal, total);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    EXPECT_EQ(server_.requestCount("/sizes/known.bin"), 1u); // downloaded, never size-checked
}

// A failed size check ends the job with the code and the URL concerned, before any download.
TEST_F(PlainHttpLibraryTest, AFailedSizeCheckEndsTheJobWithItsCode) {
    struct Case {
        std::string path;
        std::uint64_t freeBytes;
        std::uint32_t code;
        std::size_t requests;
    };
    server_.addContent("/files/big.bin", std::string(5000, 'b'));
    const std::vector<Case> cases{
        {"/files/big.bin", 4999, HIVEMESH_JOBERR_DISK_FULL, 1},              // one byte too little
        {"/files/missing.bin", 1 << 30, HIVEMESH_JOBERR_DOWNLOAD_FAILED, 3}, // 404 three times
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        disk_.set(c.freeBytes);
        HIVEMESH_JOB job = nullptr;
        ASSERT_EQ(Hivemesh_CreateJob(&job, "fal", c.path.c_str()), HIVEMESH_OK);
        job_ = job;
        AddFile("f.bin", {c.path}, -1);
        const std::size_t errors = CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_ERROR);
        ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
        ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_ERROR, errors + 1));
        const JobError error = PopError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, server_.url(c.path));
        EXPECT_EQ(server_.requestCount(c.path), c.requests);
        EXPECT_EQ(Hivemesh_StopJob(job_), HIVEMESH_ERR_FAILED); // no downloader runs it any more
    }
    EXPECT_EQ(CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_START), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "f.bin"));
}

// Only a stop or a release ends a stalled transfer: its receive time-out lies beyond any wait of the test.
class StalledTransferTest : public PlainHttpLibraryTest {
protected:
    StalledTransferTest() { receiveTimeout_ = test_support::kTimeOutNoTestWaitsOut; }
};

// The stop cancels the request in flight instead of waiting for the stalled server: it returns at all.
TEST_F(StalledTransferTest, AStopDuringAStalledTransferCancelsIt) {
    server_.addContent("/files/slow.bin", std::string(100000, 's'));
    HttpFault stall;
    stall.stallAfterBytes = 1000;
    server_.setFault("/files/slow.bin", stall);
    AddFile("slow.bin", {"/files/slow.bin"}, 100000);

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForRequests("/files/slow.bin", 1));
    test_support::WithDeadlockWatchdog(
        "Hivemesh_StopJob", [this] { EXPECT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK); },
        test_support::kHungCallWait);
    EXPECT_EQ(server_.requestCount("/files/slow.bin"), 1u); // no attempt after the stop
    EXPECT_EQ(CountOf(target_.eventCodes(), HIVEMESH_EVENT_JOB_COMPLETE), 0u);
}

// On a slow link the bytes show as they come: progress events report what is on disk while the rest of
// the body is still to come.
TEST_F(StalledTransferTest, ProgressShowsTheBytesOnDiskBeforeTheBodyEnds) {
    constexpr std::uint64_t kPrefix = kMiB + 12345;
    constexpr std::uint64_t kSize = 4 * kMiB;
    server_.addGenerated("/files/slow.bin", kSize);
    server_.setFault("/files/slow.bin", HttpFault{.stallAfterBytes = kPrefix});
    AddFile("slow.bin", {"/files/slow.bin"}, static_cast<std::int64_t>(kSize));

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_PROGRESS));
    for (std::size_t ticks = 2; Progress().cbDone < kPrefix; ++ticks) {
        ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_PROGRESS, ticks));
    }
    EXPECT_EQ(Progress().cbDone, kPrefix);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "slow.bin") ==
                LoopbackHttpServer::generatedBytes(0, kPrefix));

    server_.release("/files/slow.bin");
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "slow.bin") ==
                LoopbackHttpServer::generatedBytes(0, kSize));
    EXPECT_EQ(server_.requestCount("/files/slow.bin"), 1u);
}

// The speed is what the download moves: bytes found on disk at the start are done, but they did not come
// over the link. The rest of the file arrives after at least a second, so that the speed is not 0.
TEST_F(StalledTransferTest, SpeedCountsOnlyTheBytesThisDownloadMoved) {
    constexpr std::uint64_t kOnDisk = 3 * kMiB;
    constexpr std::uint64_t kSize = 4 * kMiB;
    server_.addGenerated("/files/slow.bin", kSize);
    server_.setFault("/files/slow.bin", HttpFault{.stallAfterBytes = 1000});
    std::filesystem::create_directories(folder_);
    WriteWhole(folder_ + "slow.bin", LoopbackHttpServer::generatedBytes(0, kOnDisk));
    AddFile("slow.bin", {"/files/slow.bin"}, static_cast<std::int64_t>(kSize));

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_PROGRESS, 2)); // two ticks: a second has passed
    server_.release("/files/slow.bin");
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    const HIVEMESH_JOB_PROGRESS progress = Progress();
    EXPECT_EQ(progress.cbDone, kSize);
    ASSERT_GE(progress.elapsedSec, 1u);
    EXPECT_EQ(progress.speed, (kSize - kOnDisk) / progress.elapsedSec);
}

} // namespace
} // namespace plainhttp_test
