/*
 * Checks the pure helpers behind the engine road: the speed ring's ten-second average, the size
 * rule that decides whether a job goes to the engine as one message or is split, and how a
 * progress message plus the job's file list become a HIVEMESH_JOB_PROGRESS record. Each progress
 * test builds a job of files named f0, f1, ... and runs BuildEngineProgress with fresh speed
 * rings.
 */
#include "hivemesh/engine/engine_road/engine_job_messages.h"
#include "hivemesh/engine/engine_road/engine_progress.h"
#include "hivemesh/engine/engine_road/speed_ring.h"
#include "hivemesh/engine/job.h"
#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "tests/support/temp_home.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <utility>
#include <vector>

namespace {

struct SpeedRingCase {
    const char* what;
    // Each pair is fed to Add in this order, so the last pair is the newest sample.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> samples; // (elapsed seconds, speed), oldest first
    std::uint32_t average;
};

// Only samples at most ten seconds before the newest count. For example, with newest 32, the
// samples at 25, 31 and 32 give (200+300+400)/3 = 300, and the one at 20 is dropped. With
// {50,600},{40,200} the newest is 40, so 50 also counts: (600+200)/2 = 400.
TEST(SpeedRingTest, AveragesTheSamplesOfTheLastTenSeconds) {
    // Three samples of kMax add up to more than 32 bits can hold; the average stays kMax only if
    // the sum is kept in 64 bits.
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    const SpeedRingCase cases[] = {
        {"empty", {}, 0},
        {"older than ten seconds drop out", {{20, 100}, {25, 200}, {31, 300}, {32, 400}}, 300},
        {"exactly ten seconds counts", {{10, 100}, {20, 300}}, 200},
        {"elapsed 0 never counts", {{0, 1000}, {1, 10}}, 10},
        {"only elapsed 0", {{0, 1000}}, 0},
        {"a later time than the newest counts", {{50, 600}, {40, 200}}, 400},
        {"the eleventh sample overwrites the first",
         {{1, 1000},
          {2, 10},
          {3, 10},
          {4, 10},
          {5, 10},
          {6, 10},
          {7, 10},
          {8, 10},
          {9, 10},
          {10, 10},
          {11, 10}},
         10},
        {"the sum has 64 bits", {{1, kMax}, {2, kMax}, {3, kMax}}, kMax},
    };
    for (const SpeedRingCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSpeedRing ring;
        for (const auto& [time, value] : c.samples) {
            ring.Add(time, value);
        }
        EXPECT_EQ(ring.Average(), c.average);
        // Reset must empty the ring so that a filled ring averages 0 again.
        ring.Reset();
        EXPECT_EQ(ring.Average(), 0u);
    }
}

// A job of files named f0, f1, ... with URL lists of the given lengths.
std::unique_ptr<CJob> JobWithUrlLengths(const std::vector<std::size_t>& lengths) {
    auto job = std::make_unique<CJob>(7);
    job->SetName("Falmire");
    const std::string folder = (test_support::currentHome().root() / "game").string() + "/";
    for (std::size_t index = 0; index < lengths.size(); ++index) {
        const std::string name = "f" + std::to_string(index);
        const std::string prefix = "http://h/";
        // The prefix is 9 characters, so the URL is exactly lengths[index] long; each length must
        // be at least 9.
        const std::string url = prefix + std::string(lengths[index] - prefix.size(), 'u');
        EXPECT_EQ(job->AddFile(url.c_str(), folder.c_str(), name.c_str(), 10, 1), HIVEMESH_OK);
    }
    return job;
}

// The split rule: 41 + the sum of (531 + URL length) below 130 048 is one message, from there it splits.
TEST(EngineJobMessagesTest, SizeRuleSplitsAt130048) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::uint64_t size;
        bool whole;
    };
    // 41 + 4 x 531 = 2165; the URL lists fill the rest.
    const Case cases[] = {
        {{10, 20}, 41 + 541 + 551, true},
        {{32000, 32000, 32000, 31882}, 130047, true},
        {{32000, 32000, 32000, 31883}, 130048, false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CJob> job = JobWithUrlLengths(c.lengths);
        EXPECT_EQ(EngineJobMessageSize(*job), c.size);
        EXPECT_EQ(EngineJobMessageSize(*job) < kEngineJobSplitSize, c.whole);
        EXPECT_TRUE(IsEngineSendable(*job));
    }
    // A single URL list one longer than CDNLC_MAX_URL_LIST makes the job unsendable, whatever its
    // size.
    EXPECT_FALSE(IsEngineSendable(*JobWithUrlLengths({CDNLC_MAX_URL_LIST + 1})));
}

// Fixed figures: 2 of 5 files and 4000 of 5000 bytes done, so percent is 80 and 1000 bytes remain.
nwCDNJobProgress Progress(std::uint64_t elapsed, std::uint32_t speed) {
    nwCDNJobProgress progress;
    progress.totalFiles = 5;
    progress.filesDone = 2;
    progress.totalBytes = 5000;
    progress.bytesDone = 4000;
    progress.jobSpeed = speed;
    progress.elapsedSeconds = elapsed;
    return progress;
}

TEST(EngineProgressTest, HeadAndFirstEntryGiveTheRecord) {
    const std::unique_ptr<CJob> job = JobWithUrlLengths({30, 30, 30, 30, 30});
    CSpeedRing jobRing;
    CSpeedRing fileRing;
    nwCDNJobProgressEntry entries[2];
    entries[0].fileTotalBytes = 1000;
    entries[0].fileBytesDone = 250;
    entries[0].fileSpeed = 50;
    nwCDNJobProgress message = Progress(12, 100);
    message.entryCount = 2;
    message.entries = entries;

    // The job figures come from the head: 1000 bytes left at speed 100 give 10 s. The file figures
    // come from entries[0]: 250 of 1000 is 25%, and 750 bytes at speed 50 give 15 s. The file
    // named is the one at filesDone (2), so f2.
    const HIVEMESH_JOB_PROGRESS record = BuildEngineProgress(message, job->GetFiles(), jobRing, fileRing);
    EXPECT_EQ(record.cbTotal, 5000u);
    EXPECT_EQ(record.cbDone, 4000u);
    EXPECT_EQ(record.totalFiles, 5u);
    EXPECT_EQ(record.doneFiles, 2u);
    EXPECT_EQ(record.elapsedSec, 12u);
    EXPECT_EQ(record.percent, 80u);
    EXPECT_EQ(record.speed, 100u);
    EXPECT_EQ(record.remainSec, 10u);
    EXPECT_EQ(record.cbFileTotal, 1000u);
    EXPECT_EQ(record.cbFileDone, 250u);
    EXPECT_EQ(record.filePercent, 25u);
    EXPECT_EQ(record.fileSpeed, 50);
    EXPECT_EQ(record.fileRemainSec, 15u);
    EXPECT_EQ(record.fileIdx, 2u);
    EXPECT_STREQ(record.fileName, "f2");
}

TEST(EngineProgressTest, EdgeCases) {
    const std::unique_ptr<CJob> job = JobWithUrlLengths({30, 30, 30, 30, 30});
    CSpeedRing jobRing;
    CSpeedRing fileRing;

    // No speed yet: 1000 bytes left take 1000 seconds; no entry leaves the file's figures at 0.
    nwCDNJobProgress noSpeed = Progress(0, 0);
    HIVEMESH_JOB_PROGRESS record = BuildEngineProgress(noSpeed, job->GetFiles(), jobRing, fileRing);
    EXPECT_EQ(record.remainSec, 1000u);
    EXPECT_EQ(record.cbFileTotal, 0u);
    EXPECT_EQ(record.fileRemainSec, 0u);

    // More files done than the job holds: the last file.
    nwCDNJobProgress pastTheEnd = Progress(3, 10);
    pastTheEnd.filesDone = 7;
    record = BuildEngineProgress(pastTheEnd, job->GetFiles(), jobRing, fileRing);
    // filesDone 7 is past the five files, so the index is held at the last one, 4.
    EXPECT_EQ(record.fileIdx, 4u);
    EXPECT_STREQ(record.fileName, "f4");

    // Zero totals give 0 percent; a job without files names no file.
    nwCDNJobProgress empty = Progress(4, 10);
    empty.totalBytes = 0;
    empty.filesDone = 0;
    // With totalBytes 0 the percent is 0 rather than a division; an empty file list leaves
    // fileName as an empty string.
    record = BuildEngineProgress(empty, {}, jobRing, fileRing);
    EXPECT_EQ(record.percent, 0u);
    EXPECT_EQ(record.fileName[0], '\0');

    // A file name longer than 65 characters is cut there.
    auto longName = std::make_unique<CJob>(8);
    const std::string folder = (test_support::currentHome().root() / "game").string() + "/";
    const std::string name(100, 'n');
    ASSERT_EQ(longName->AddFile("http://127.0.0.1/a", folder.c_str(), name.c_str(), 10, 1), HIVEMESH_OK);
    // This reuses the empty message, whose filesDone is 0, so the only file is named and its
    // 100-character name is truncated.
    record = BuildEngineProgress(empty, longName->GetFiles(), jobRing, fileRing);
    EXPECT_EQ(std::string(record.fileName), std::string(65, 'n'));
}

} // namespace
