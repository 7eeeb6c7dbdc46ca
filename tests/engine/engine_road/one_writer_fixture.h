#pragma once

#include "tests/engine/engine_road/completion_watch.h"
#include "tests/engine/engine_road/engine_road_fixture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace engine_road_test::one_writer {

const std::string kName = "big.pak";
// Two mirrors of the one file, so that each job's requests have faults of their own.
const std::string kFirstPath = "/first/big.pak";
const std::string kSecondPath = "/second/big.pak";
constexpr char kLibraryAgent[] = "ZoltenClient";
constexpr char kWaitLine[] = "Another download writes the file: this one waits until it has let go of it.";

// The engine's connections stop inside the pieces after the first, which is thus finished; the second
// piece's finished blocks end at the block before its stop.
constexpr std::uint64_t kSecondPieceStop = 1200000;
const test_support::HttpFault kEngineStallsInPieces{.stallAtOffsets = {kSecondPieceStop, 2300000, 3300000},
                                                    .userAgentContains = "aria2"};

// Two downloads of the file "big.pak" of folder_, served from two paths, in a library on the engine road, or
// on plain HTTP for a derived fixture that sets road_ in its constructor; the library's every report of the
// file complete is looked at (CompletionWatch).
class OneWriterTest : public EngineRoadTest {
protected:
    OneWriterTest() {
        eventCallback_ = &CompletionWatch::OnEvent;
        eventCallbackData_ = &watch_;
    }

    void BeforeStart(std::uint16_t) override {
        if (road_ == Road::PlainHttp) {
            MakeTheEngineRoadUnavailable();
        }
    }

    void SetUp() override {
        EngineRoadTest::SetUp();
        server_.addGenerated(kFirstPath, kBigSize);
        server_.addGenerated(kSecondPath, kBigSize);
        watch_.Watch(folder_ + kName, test_support::LoopbackHttpServer::generatedBytes(0, kBigSize));
        if (road_ == Road::PlainHttp) {
            ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_FAILED, kJobWait));
        }
    }

    // A started job of the file "big.pak" in folder_, from `urlList`, with `size` given (-1: none).
    HIVEMESH_JOB StartJobOf(const std::string& urlList, std::int64_t size) {
        HIVEMESH_JOB job = nullptr;
        EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_AddJobFile(job, urlList.c_str(), folder_.c_str(), kName.c_str(), size, 1),
                  HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        return job;
    }

    // Waits until the job has reported `event` (as the library raised it).
    void WaitForReport(HIVEMESH_JOB job, std::uint32_t event) const {
        ASSERT_TRUE(WaitUntil([&] { return watch_.Reports(job, event) > 0; }))
            << "no event " << event << "; " << LastLogLines("[SDK]", 12);
    }

    // Lets the answers of `path` go on, whose stall kept the file's first writer holding it, and waits until
    // both jobs have completed.
    void LetTheWriterGoOnAndWaitForBoth(const std::string& path, HIVEMESH_JOB first, HIVEMESH_JOB second) {
        server_.clearFault(path);
        server_.release(path);
        ASSERT_NO_FATAL_FAILURE(WaitForReport(first, HIVEMESH_EVENT_JOB_COMPLETE));
        ASSERT_NO_FATAL_FAILURE(WaitForReport(second, HIVEMESH_EVENT_JOB_COMPLETE));
    }

    // Waits until the job's start (event 513) has reached the target: an engine job's files have had their
    // first turn in the engine then.
    void WaitForJobStart(HIVEMESH_JOB job) const {
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<test_support::RecordedPost> posts = target_.posts();
            return std::any_of(posts.begin(), posts.end(), [job](const test_support::RecordedPost& post) {
                return post.message == WM_HIVEMESH_EVENT && post.wParam == HIVEMESH_EVENT_JOB_START &&
                       post.lParam == reinterpret_cast<std::intptr_t>(job);
            });
        })) << LastLogLines("[SDK]", 12);
    }

    // Waits until the plain road of the library whose log is at `logPath` (this one's by default) has found
    // the file written by another download and waits for it.
    static void WaitForThePlainRoadToWait(const std::string& logPath = ut_GetLogPath()) {
        ASSERT_TRUE(WaitUntil([&logPath] {
            return test_support::ReadFileBytes(logPath).find(kWaitLine) != std::string::npos;
        })) << "the download never waited for the file, says "
            << logPath;
    }

    // Waits until the engine holds the file in pieces: its part file's first piece vouched for, the other
    // pieces' requests stopped midway.
    void WaitForPiecesInFlight(const std::string& path) const {
        ASSERT_TRUE(WaitUntil([this, &path] {
            const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, kName);
            return part && part->vouched >= kMiB && EngineRequestsFor(path) >= 3;
        })) << "the engine never held the file in pieces";
    }

    void ExpectTheServedFileAloneAndNoWrongReport() const {
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + kName) ==
                    test_support::LoopbackHttpServer::generatedBytes(0, kBigSize))
            << "the file is not the served one";
        ExpectTheFolderHoldsOnly({kName});
        EXPECT_TRUE(watch_.WrongReports().empty()) << watch_.Describe();
    }

    Road road_ = Road::Engine;
    CompletionWatch watch_;
};

} // namespace engine_road_test::one_writer
