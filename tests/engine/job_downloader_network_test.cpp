#include "tests/engine/job_downloader_fixture.h"

namespace test_support {
namespace {

using Codes = std::vector<std::uint32_t>;

TEST_F(JobDownloaderTest, ANetworkLossReachesEveryJobAndItsReturnOnlyTheFirst) {
    downloader_.Begin(&first_);
    downloader_.Begin(&second_);

    network_.setConnected(false);
    tick();
    EXPECT_TRUE(downloader_.IsOffline());
    EXPECT_EQ(takeErrors(first_), (Codes{HIVEMESH_JOBERR_NETWORK_DOWN}));
    EXPECT_EQ(takeErrors(second_), (Codes{HIVEMESH_JOBERR_NETWORK_DOWN}));

    tick(); // still down: nothing more
    EXPECT_EQ(takeErrors(first_), Codes{});
    EXPECT_EQ(takeErrors(second_), Codes{});

    network_.setConnected(true);
    tick();
    EXPECT_FALSE(downloader_.IsOffline());
    EXPECT_EQ(takeErrors(first_), (Codes{HIVEMESH_JOBERR_NETWORK_RESTORED}));
    EXPECT_EQ(takeErrors(second_), Codes{});

    tick(); // up again: nothing more
    EXPECT_EQ(eventsOf(first_), (Events{HIVEMESH_EVENT_JOB_ERROR, HIVEMESH_EVENT_JOB_ERROR}));
    EXPECT_EQ(eventsOf(second_), (Events{HIVEMESH_EVENT_JOB_ERROR}));
}

TEST_F(JobDownloaderTest, ABeginWhileOfflineIsAttemptedAndClearsTheFlag) {
    downloader_.Begin(&first_);
    network_.setConnected(false);
    tick();
    ASSERT_TRUE(downloader_.IsOffline());

    // The test downloader answers HIVEMESH_ERR_OFFLINE while the flag is set, as the real ones do.
    EXPECT_EQ(downloader_.Begin(&second_), HIVEMESH_OK);
    EXPECT_FALSE(downloader_.IsOffline());
}

TEST_F(JobDownloaderTest, TheTickRaisesProgressOnlyForRunningJobsWithBytesDone) {
    downloader_.Begin(&first_);
    downloader_.Begin(&second_);
    downloader_.reportProgress(&second_, 1000, 1);

    tick();
    tick();
    EXPECT_EQ(eventsOf(first_), Events{});
    EXPECT_EQ(eventsOf(second_), (Events{HIVEMESH_EVENT_JOB_PROGRESS, HIVEMESH_EVENT_JOB_PROGRESS}));
}

// An event callback that stops or deletes jobs runs inside the tick, on the same thread: the tick must
// go on with the jobs that are still listed and never touch one that left the list.
TEST_F(JobDownloaderTest, AJobStoppedByAnEventOfTheTickIsLeftAlone) {
    struct StopSecond {
        TestDownloader* downloader;
        CJob* second;
    } context{&downloader_, &second_};
    const auto stopSecondOnError = [](std::uint32_t event, void*, void* userData) {
        auto* self = static_cast<StopSecond*>(userData);
        if (event == HIVEMESH_EVENT_JOB_ERROR) {
            self->downloader->Stop(self->second);
        }
    };
    first_.SetNotifyTarget(target_.handle(), stopSecondOnError, &context);
    downloader_.Begin(&first_);
    downloader_.Begin(&second_);
    downloader_.reportProgress(&second_, 1000, 1);

    network_.setConnected(false);
    tick();

    EXPECT_EQ(eventsOf(first_), (Events{HIVEMESH_EVENT_JOB_ERROR}));
    EXPECT_EQ(eventsOf(second_), Events{}); // no 515 and no 514 once it left the list
    EXPECT_EQ(downloader_.stopped(), (std::vector<CJob*>{&second_}));
}

} // namespace
} // namespace test_support
