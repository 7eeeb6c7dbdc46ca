#pragma once

#include "hivemesh/engine/job.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "port/network_state.h"
#include "tests/support/recording_target.h"
#include "tests/support/test_downloader.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace test_support {

// A network that is up until the test takes it down.
class FakeNetwork : public port::NetworkStateSource {
public:
    FakeNetwork() { port::setNetworkStateSourceForTesting(this); }
    ~FakeNetwork() override { port::setNetworkStateSourceForTesting(nullptr); }
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    bool isConnected() override { return connected_; }
    void setConnected(bool connected) { connected_ = connected; }

private:
    std::atomic<bool> connected_{true};
};

inline tzSmartPtr makeLibraryMutex() {
    plf_RegisterTransportClasses();
    tzSmartPtr mutex;
    mutex.CreateInstance(CLSID_cpCMutex);
    return mutex;
}

// A test downloader over a library mutex of its own, two jobs whose events go to a recording target, and
// a fake network. Posts to a recording target arrive on the posting thread, so the events of a call are
// recorded when it returns.
class JobDownloaderTest : public testing::Test {
protected:
    using Events = std::vector<std::uint32_t>;

    JobDownloaderTest() {
        first_.SetNotifyTarget(target_.handle(), nullptr, nullptr);
        second_.SetNotifyTarget(target_.handle(), nullptr, nullptr);
    }

    // One tick of the downloader, as the library thread runs it.
    void tick() {
        const cpCMutexGuard lock(mutex_);
        CJobDownloader::OnTick(&downloader_);
    }

    // The event codes raised for one job, in order.
    Events eventsOf(const CJob& job) const {
        Events codes;
        for (const RecordedPost& post : target_.posts()) {
            if (post.message == WM_HIVEMESH_EVENT && post.lParam == reinterpret_cast<std::intptr_t>(&job)) {
                codes.push_back(static_cast<std::uint32_t>(post.wParam));
            }
        }
        return codes;
    }

    // Reads every queued error code of a job.
    static std::vector<std::uint32_t> takeErrors(CJob& job) {
        std::vector<std::uint32_t> codes;
        for (HIVEMESH_JOB_ERROR error{0, nullptr};
             job.PopError(&error), error.code != HIVEMESH_JOBERR_NONE;) {
            codes.push_back(error.code);
        }
        return codes;
    }

    FakeNetwork network_;
    RecordingTarget target_;
    tzSmartPtr mutex_ = makeLibraryMutex();
    CJob first_{0};
    CJob second_{1};
    TestDownloader downloader_{nullptr, mutex_};
};

} // namespace test_support
