#include "hivemesh/engine/job_manager.h"
#include "tests/engine/engine_road/engine_road_fixture.h"
#include "tests/engine/engine_road/gated_launcher.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/file_bytes.h"

#include <csignal>
#include <gmock/gmock.h>
#include <thread>
#include <unistd.h>

namespace engine_road_test {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::SizeIs;

// Waits until the library log holds `count` lines that begin with `prefix`.
bool WaitForLogLine(const std::string& prefix, std::size_t count = 1) {
    const auto end = std::chrono::steady_clock::now() + kJobWait;
    while (std::chrono::steady_clock::now() < end) {
        if (LogLines(prefix).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The library stops while it waits for the engine it has just started: the engine program ends with it.
TEST_F(EngineRoadTest, LibraryStoppedWhileTheEngineStartsLeavesNoEngineBehind) {
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait));
    ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    ASSERT_TRUE(test_support::waitUntilNoChildren(30s));
    GatedLauncher gate(GatedLauncher::Step::Ready);
    ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
    ASSERT_TRUE(gate.WaitUntilWaiting(kJobWait));
    std::thread stop([] { EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK); });
    const bool launcherGone = WaitForLogLine("[SDK]CEngineLauncher::~CEngineLauncher()");
    gate.Open();
    stop.join();
    ASSERT_TRUE(launcherGone);
    EXPECT_TRUE(test_support::waitUntilNoChildren(30s));
    ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
}

const std::vector<std::string> kFiles = {"/files/first.pak", "/files/second.bin", "/files/third.dat"};

class EngineRoadJobTest : public EngineRoadTest {
protected:
    void SetUp() override {
        EngineRoadTest::SetUp();
        server_.addContent(kFiles[0], test_support::LoopbackHttpServer::generatedBytes(0, 300000));
        server_.addContent(kFiles[1], "x");
        server_.addContent(kFiles[2], test_support::LoopbackHttpServer::generatedBytes(7, 70001));
    }

    void ExpectFilesIn(const std::string& folder) {
        for (const std::string& path : kFiles) {
            SCOPED_TRACE(path);
            const std::string name = path.substr(path.rfind('/') + 1);
            const std::string expected =
                path == kFiles[1] ? std::string("x")
                                  : test_support::LoopbackHttpServer::generatedBytes(
                                        path == kFiles[0] ? 0 : 7, path == kFiles[0] ? 300000 : 70001);
            EXPECT_EQ(test_support::ReadFileBytes(folder + name), expected);
        }
    }

    // Starts a job of the files, the first of which stalls on its first try, and ends the engine at once
    // (SIGKILL) while it fetches that file; the job.
    HIVEMESH_JOB KillTheEngineInTheMiddleOfAJob() {
        server_.setFault(kFiles[0], test_support::HttpFault{.stallAfterBytes = 100000, .times = 1});
        HIVEMESH_JOB job = CreateJob(kFiles, folder_);
        EXPECT_EQ(Hivemesh_StartJob(job, 0), HIVEMESH_OK);
        EXPECT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_START, kJobWait));
        EXPECT_TRUE(server_.waitForRequests(kFiles[0], 1));
        const std::vector<pid_t> engines = EngineChildren();
        EXPECT_THAT(engines, SizeIs(1));
        if (!engines.empty()) {
            EXPECT_EQ(kill(engines[0], SIGKILL), 0);
        }
        return job;
    }

    // The requests for the job's files made by the download engine (its own client, not the library's).
    std::size_t EngineRequests() const {
        std::size_t count = 0;
        for (const std::string& path : kFiles) {
            for (const auto& head : server_.requests(path)) {
                count += FromEngine(head) ? 1 : 0;
            }
        }
        return count;
    }
};

// The same three-file job over the engine road and then, after a restart without the engine, over plain
// HTTP: the same job events in the same order and byte-identical files. The engine's connection and its
// own requests show the road.
TEST_F(EngineRoadJobTest, ThreeFileJobOnTheEngineRoadMatchesThePlainRoad) {
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait));
    HIVEMESH_JOB job = CreateJob(kFiles, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    const std::vector<std::uint32_t> engineEvents = JobEvents();
    EXPECT_THAT(engineEvents, ElementsAre(513, 515, 515, 515, 516));
    EXPECT_TRUE(JobErrors(job).empty());
    ExpectFilesIn(folder_);
    EXPECT_GE(EngineRequests(), 3u);
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::LocalClientConnect"), SizeIs(1));
    EXPECT_THAT(LogLines("[SDK]CEngineLauncher::OnDownloaderFileExecuted"),
                ElementsAre("[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine patch succeeded.",
                            "[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine launch succeeded."));

    ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    CJobManager::SetDownloaderFactories(nullptr, nullptr);
    const std::size_t before = target_.eventCodes().size();
    const std::size_t engineRequests = EngineRequests();
    ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
    const std::string plainFolder = folder_ + "plain/";
    HIVEMESH_JOB plainJob = CreateJob(kFiles, plainFolder);
    ASSERT_EQ(Hivemesh_StartJob(plainJob, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait, 2));
    EXPECT_EQ(JobEvents(before), engineEvents);
    ExpectFilesIn(plainFolder);
    EXPECT_EQ(EngineRequests(), engineRequests);
}

// A file that the engine fails sends the whole job over plain HTTP, which completes it.
class EngineFailedFileTest : public EngineRoadJobTest {
protected:
    EngineFailedFileTest() { engineScript_ = "fail-file=second.bin"; }
};

TEST_F(EngineFailedFileTest, SendsTheWholeJobOverPlainHttpAndItCompletes) {
    HIVEMESH_JOB job = CreateJob(kFiles, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    EXPECT_THAT(JobErrors(job), ElementsAre(HIVEMESH_JOBERR_ENGINE_FAILED));
    ExpectFilesIn(folder_);
    // The engine's failed file came over plain HTTP: a request without the engine's client name.
    const auto heads = server_.requests(kFiles[1]);
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [](const auto& head) { return !FromEngine(head); }));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientJobCompleted"), SizeIs(1));
}

// An engine that is killed in the middle of a job is started again, and the job completes on it.
TEST_F(EngineRoadJobTest, KilledEngineIsRelaunchedAndTheJobCompletes) {
    KillTheEngineInTheMiddleOfAJob();
    ASSERT_FALSE(HasFailure());
    server_.release(kFiles[0]);

    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait, 2));
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    ExpectFilesIn(folder_);
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::RunEngine()"), SizeIs(2));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientClosed()"), SizeIs(1));
    EXPECT_EQ(JobEvents().back(), HIVEMESH_EVENT_JOB_COMPLETE);
}

// The end of an engine whose connection closed waits for the program (SIGTERM, its grace, then SIGKILL and
// the reap), and an engine that saves its downloads' state first takes its time there. Here that end is
// held at a gate: meanwhile a Hivemesh_ call returns and a data download completes (the library thread's
// timer runs), and the next engine starts only once the end is through; the job then completes on it.
class EngineEndHeldTest : public EngineRoadJobTest {
protected:
    void BeforeStart(std::uint16_t) override {
        gate_ = std::make_unique<GatedLauncher>(GatedLauncher::Step::End);
    }
    void TearDown() override {
        gate_->Open();
        EngineRoadJobTest::TearDown();
    }

    std::unique_ptr<GatedLauncher> gate_;
};

TEST_F(EngineEndHeldTest, TheLibraryServesItsCallsWhileAnEngineTakesItsTimeToEnd) {
    server_.addContent("/list.txt", "the list");
    HIVEMESH_JOB job = KillTheEngineInTheMiddleOfAJob();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(gate_->WaitUntilWaiting(kJobWait)) << "the engine of the closed connection is not ended";

    test_support::WithDeadlockWatchdog(
        "Hivemesh_ calls while an engine ends",
        [&] {
            HIVEMESH_JOB_PROGRESS progress{};
            EXPECT_EQ(Hivemesh_GetJobProgress(job, &progress), HIVEMESH_OK);
            EXPECT_EQ(Hivemesh_StartDataDownload(server_.url("/list.txt").c_str()), HIVEMESH_OK);
        },
        std::chrono::duration_cast<std::chrono::seconds>(kJobWait));
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE, kJobWait));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::RunEngine()"), SizeIs(1)) << "a launch before the end";

    server_.release(kFiles[0]);
    gate_->Open();
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait, 2));
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    ExpectFilesIn(folder_);
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::RunEngine()"), SizeIs(2));
}

// An engine that takes every connection and closes it at once: six starts in a row, each engine ended
// before the next starts, then the engine road is dropped and the waiting job runs over plain HTTP.
class EngineClosingEveryConnectionTest : public EngineRoadJobTest {
protected:
    EngineClosingEveryConnectionTest() { engineScript_ = "close-after-ms=0"; }
};

TEST_F(EngineClosingEveryConnectionTest, SixLaunchesInARowThenJobsRunOverPlainHttp) {
    HIVEMESH_JOB job = CreateJob(kFiles, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    ExpectFilesIn(folder_);
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::RunEngine()"), SizeIs(6));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientClosed()"),
                Contains("[SDK]CEngineDownloader::OnCDNLocalClientClosed() - Max retry is over."));
    // Each engine was ended before the next start and the last with the engine road (on the reaper, which
    // may still be at it when the job completes): none is left.
    EXPECT_TRUE(test_support::waitUntilNoChildren(30s));
    EXPECT_TRUE(WaitForLogLine("[SDK]CEngineLauncher::~CEngineLauncher()", 6));
    EXPECT_THAT(LogLines("[SDK]CEngineLauncher::~CEngineLauncher()"), SizeIs(6));
    EXPECT_EQ(EngineRequests(), 0u);
}

// The engine's resume question reaches the caller as event 524, and the answer reaches the engine, which
// then downloads the job.
class EngineResumeQuestionTest : public EngineRoadJobTest {
protected:
    EngineResumeQuestionTest() { engineScript_ = "resume-query"; }
};

TEST_F(EngineResumeQuestionTest, QuestionReachesTheCallerAndTheAnswerLetsTheJobGoOn) {
    HIVEMESH_JOB job = CreateJob(kFiles, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_RESUME_QUERY, kJobWait));
    EXPECT_EQ(server_.requestCount(kFiles[0]), 0u); // the engine waits for the answer
    ASSERT_EQ(Hivemesh_SetJobResume(job, 1, 0), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    ExpectFilesIn(folder_);
    EXPECT_GE(EngineRequests(), 3u);
}

// The engine reports the network lost and then restored after each job it starts. Only the first job of
// the engine's list hears of it: the job that runs first (held by its stalled file) gets both errors twice,
// once for its own start and once for the second job's; the second job gets none.
class EngineNetworkNoticeTest : public EngineRoadJobTest {
protected:
    EngineNetworkNoticeTest() { engineScript_ = "network-blip"; }
};

TEST_F(EngineNetworkNoticeTest, ReachesTheFirstJobOfTheEngineOnly) {
    server_.setFault(kFiles[0], test_support::HttpFault{.stallAfterBytes = 100000, .times = 1});
    HIVEMESH_JOB first = CreateJob({kFiles[0]}, folder_);
    ASSERT_EQ(Hivemesh_StartJob(first, 1), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForRequests(kFiles[0], 1));
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_ERROR, kJobWait, 2));
    HIVEMESH_JOB second = CreateJob({kFiles[1], kFiles[2]}, folder_);
    ASSERT_EQ(Hivemesh_StartJob(second, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));

    EXPECT_TRUE(JobErrors(second).empty());
    EXPECT_THAT(JobErrors(first),
                ElementsAre(HIVEMESH_JOBERR_NETWORK_DOWN, HIVEMESH_JOBERR_NETWORK_RESTORED,
                            HIVEMESH_JOBERR_NETWORK_DOWN, HIVEMESH_JOBERR_NETWORK_RESTORED));
    std::vector<std::intptr_t> errorEventJobs;
    for (const test_support::RecordedPost& post : target_.posts()) {
        if (post.wParam == HIVEMESH_EVENT_JOB_ERROR) {
            errorEventJobs.push_back(post.lParam);
        }
    }
    EXPECT_THAT(errorEventJobs, AllOf(SizeIs(4), Each(reinterpret_cast<std::intptr_t>(first))));
    server_.release(kFiles[0]);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait, 2));
    ExpectFilesIn(folder_);
}

// What the user reads on the engine road: the job's total from the first record on (when the job gives
// the sizes; a size the job does not give joins once the engine learns it), bytes done and percent that
// never go back, and a last record, before the completion, with every byte done.
TEST_F(EngineRoadJobTest, ProgressShowsTheJobsTotalAndNeverGoesBack) {
    constexpr std::uint64_t kTotal = 300000 + 1 + 70001;
    const std::int64_t sizes[] = {300000, 1, 70001};
    for (const bool sizesGiven : {true, false}) {
        SCOPED_TRACE(sizesGiven ? "sizes given" : "sizes unknown");
        const std::string folder = folder_ + (sizesGiven ? "given/" : "unknown/");
        server_.setFault(kFiles[0],
                         test_support::HttpFault{.stallAfterBytes = 100000, .userAgentContains = "aria2"});
        HIVEMESH_JOB job = nullptr;
        ASSERT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            ASSERT_EQ(Hivemesh_AddJobFile(job, server_.url(kFiles[i]).c_str(), folder.c_str(), nullptr,
                                          sizesGiven ? sizes[i] : -1, 1),
                      HIVEMESH_OK);
        }
        const std::vector<std::uint32_t> before = target_.eventCodes();
        const auto ticksBefore =
            static_cast<std::size_t>(std::count(before.begin(), before.end(), HIVEMESH_EVENT_JOB_PROGRESS));
        const auto completesBefore =
            static_cast<std::size_t>(std::count(before.begin(), before.end(), HIVEMESH_EVENT_JOB_COMPLETE));
        ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        std::vector<HIVEMESH_JOB_PROGRESS> records;
        for (std::size_t tick = 1; tick <= 2; ++tick) {
            ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJobWait, ticksBefore + tick));
            records.push_back({});
            Hivemesh_GetJobProgress(job, &records.back());
        }
        server_.clearFault(kFiles[0]);
        server_.release(kFiles[0]);
        ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait, completesBefore + 1));
        records.push_back({});
        Hivemesh_GetJobProgress(job, &records.back());

        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            if (sizesGiven) {
                EXPECT_EQ(records[i].cbTotal, kTotal);
            }
            if (i > 0) {
                EXPECT_GE(records[i].cbDone, records[i - 1].cbDone);
                EXPECT_GE(records[i].percent, records[i - 1].percent);
            }
            EXPECT_LE(records[i].cbDone, records[i].cbTotal);
        }
        EXPECT_EQ(records.back().cbTotal, kTotal);
        EXPECT_EQ(records.back().cbDone, kTotal);
        EXPECT_EQ(records.back().percent, 100u);
        EXPECT_EQ(records.back().doneFiles, 3u);
        ExpectFilesIn(folder);
    }
}

// A game's many small files on the engine road: one job of a few hundred files arrives whole, with one
// file event each and the completion last, and the engine never runs more downloads at once than its
// limit of 16, while it does run several at once.
TEST_F(EngineRoadTest, JobOfHundredsOfSmallFilesArrivesWholeWithItsEventsInOrder) {
    constexpr std::size_t kCount = 300;
    constexpr std::size_t kEngineLimit = 16;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kCount; ++i) {
        paths.push_back("/many/file-" + std::to_string(i) + ".bin");
        server_.addContent(paths.back(), test_support::LoopbackHttpServer::generatedBytes(i, 1000 + i));
        // Each answer takes a moment, so that the downloads overlap.
        server_.setFault(paths.back(), test_support::HttpFault{.delayBeforeHead = 20ms});
    }
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait));
    HIVEMESH_JOB job = CreateJob(paths, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));

    const std::vector<std::uint32_t> events = JobEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), HIVEMESH_EVENT_JOB_START);
    EXPECT_EQ(events.back(), HIVEMESH_EVENT_JOB_COMPLETE);
    EXPECT_EQ(std::count(events.begin(), events.end(), HIVEMESH_EVENT_FILE_DONE), kCount);
    EXPECT_EQ(events.size(), kCount + 2);
    for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + "file-" + std::to_string(i) + ".bin"),
                  test_support::LoopbackHttpServer::generatedBytes(i, 1000 + i))
            << i;
    }
    EXPECT_LE(server_.maxAwaitingHead(), kEngineLimit);
    EXPECT_GT(server_.maxAwaitingHead(), 1u);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [this](const std::string& path) {
                                const auto heads = server_.requests(path);
                                return std::all_of(heads.begin(), heads.end(), FromEngine);
                            }),
              kCount);
}

// An engine that reports every file whole without having it on disk (one that lost its files): the
// library counts no file that is not there, so the job goes over plain HTTP and its files arrive whole.
class EngineClaimingFilesTest : public EngineRoadJobTest {
protected:
    EngineClaimingFilesTest() { engineScript_ = "claim-files"; }
};

TEST_F(EngineClaimingFilesTest, FilesNotOnDiskAreNotCountedAndTheJobGoesOverPlainHttp) {
    HIVEMESH_JOB job = CreateJob(kFiles, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    ExpectFilesIn(folder_);
    EXPECT_THAT(JobErrors(job), ElementsAre(HIVEMESH_JOBERR_ENGINE_FAILED));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::FileDone()"), SizeIs(3));
    EXPECT_EQ(EngineRequests(), 0u);
    // Each file once, as the plain road finished it.
    const std::vector<std::uint32_t> events = target_.eventCodes();
    EXPECT_EQ(std::count(events.begin(), events.end(), HIVEMESH_EVENT_FILE_DONE), 3);
}

} // namespace
} // namespace engine_road_test
