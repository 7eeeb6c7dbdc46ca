#pragma once

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/network_state.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/recording_target.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_downloader.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace library_test {

// The network state the downloaders' once-a-second check sees: always connected, so that no job gets a
// network-down error from the machine the tests run on.
class ConnectedNetwork : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

// The lines of the library log, without their time stamps.
inline std::vector<std::string> LogLines() {
    std::ifstream file(ut_GetLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        const std::size_t stamp = line.find("] ");
        lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    return lines;
}

// A started library whose hosts are the test's own, whose events go to a recording target and whose
// plain-HTTP downloader is a test downloader driven by hand. There is no engine downloader, as when the
// engine cannot be launched, unless a derived fixture asks for a test downloader on the engine road too.
class StartedLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        port::setNetworkStateSourceForTesting(&network_);
        JobDownloaderFactory engineFactory;
        if (engineRoad_) {
            engineFactory = [this](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
                auto downloader = std::make_unique<test_support::TestDownloader>(listener, mutex);
                engine_ = downloader.get();
                return downloader;
            };
        }
        if (!plainFactory_) {
            plainFactory_ = [this](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
                auto downloader = std::make_unique<test_support::TestDownloader>(listener, mutex);
                plain_ = downloader.get();
                return downloader;
            };
        }
        CJobManager::SetDownloaderFactories(engineFactory, plainFactory_);
        ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
        folder_ = (test_support::currentHome().root() / "Download" / "game").string() + "/";
    }

    void TearDown() override {
        EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
        CJobManager::SetDownloaderFactories(nullptr, nullptr);
        port::setNetworkStateSourceForTesting(nullptr);
    }

    HIVEMESH_JOB CreateJob() {
        HIVEMESH_JOB job = nullptr;
        EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        return job;
    }

    // A job with one file per name, all in the test folder.
    HIVEMESH_JOB CreateJobWithFiles(const std::vector<std::string>& names) {
        HIVEMESH_JOB job = CreateJob();
        for (const std::string& name : names) {
            const std::string url = "http://127.0.0.1/files/" + name;
            EXPECT_EQ(Hivemesh_AddJobFile(job, url.c_str(), folder_.c_str(), nullptr, 100, 1), HIVEMESH_OK);
        }
        return job;
    }

    static CJob* AsJob(HIVEMESH_JOB job) { return static_cast<CJob*>(job); }

    // Set by a derived fixture's constructor: a test downloader on the engine road as well.
    bool engineRoad_ = false;
    // Set by a derived fixture's constructor: the plain-HTTP downloader made another way.
    JobDownloaderFactory plainFactory_;

    test_support::HermeticLibrary hosts_;
    ConnectedNetwork network_;
    test_support::RecordingTarget target_;
    test_support::TestDownloader* engine_ = nullptr;
    test_support::TestDownloader* plain_ = nullptr;
    std::string folder_;
};

} // namespace library_test
