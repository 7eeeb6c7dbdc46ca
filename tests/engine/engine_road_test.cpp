#include "hivemesh/engine/job_manager.h"
#include "tests/engine/engine_road_fixture.h"
#include "tests/support/file_bytes.h"

#include <csignal>
#include <gmock/gmock.h>
#include <unistd.h>

namespace engine_road_test {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::SizeIs;

// The ids of this process's children that run the engine program.
std::vector<pid_t> EngineChildren() {
    std::vector<pid_t> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = test_support::ReadFileBytes(entry.path() / "stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            stat.substr(open + 1, close - open - 1).rfind("RAZUrezuzorV32", 0) == 0 && state != 'Z') {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// Whether the request came from the download engine's own client rather than the library's.
bool FromEngine(const test_support::HttpRequestHead& head) {
    return head.header("User-Agent").value_or("").find("aria2") != std::string::npos;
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
    server_.setFault(kFiles[0], test_support::HttpFault{.stallAfterBytes = 100000, .times = 1});
    HIVEMESH_JOB job = CreateJob(kFiles, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 0), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_START, kJobWait));
    ASSERT_TRUE(server_.waitForRequests(kFiles[0], 1));
    const std::vector<pid_t> engines = EngineChildren();
    ASSERT_THAT(engines, SizeIs(1));
    ASSERT_EQ(kill(engines[0], SIGKILL), 0);
    server_.release(kFiles[0]);

    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait, 2));
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    ExpectFilesIn(folder_);
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::RunEngine()"), SizeIs(2));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientClosed()"), SizeIs(1));
    EXPECT_EQ(JobEvents().back(), HIVEMESH_EVENT_JOB_COMPLETE);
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
    EXPECT_THAT(LogLines("[SDK]CEngineLauncher::~CEngineLauncher()"), SizeIs(6));
    // Each engine was ended before the next start and the last with the engine road: none is left.
    EXPECT_TRUE(test_support::waitUntilNoChildren(30s));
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

} // namespace
} // namespace engine_road_test
