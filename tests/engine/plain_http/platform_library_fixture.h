/*
 * A test fixture for the library's plain-HTTP download path. It puts a network source that reports
 * a connection and a disk source whose free space the test sets in front of the library. It then
 * starts the library with hermetic hosts, a recorded event target and the fixture's receive
 * timeout, and creates one job whose files land under the test home's Download/game folder. The
 * helper methods add loopback-served files to that job, read its progress and error, and wait for
 * recorded events. TearDown finalizes the library before it detaches the two sources.
 */
#pragma once

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/disk_space.h"
#include "port/network_state.h"
#include "tests/support/file_bytes.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/recording_target.h"
#include "tests/support/temp_home.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace plainhttp_test {

using namespace std::chrono_literals;

// Network source whose answer is a connection on every call.
class ConnectedNetwork : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

// Free space as the test sets it; plenty unless told otherwise.
class SettableDiskSpace : public port::DiskSpaceSource {
public:
    bool freeBytes(const std::string&, std::uint64_t& bytes) override {
        bytes = free_;
        return true;
    }
    void set(std::uint64_t bytes) { free_ = bytes; }

private:
    // Starts at 2^40 bytes (1 TiB).
    std::atomic<std::uint64_t> free_{std::uint64_t{1} << 40};
};

inline void WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string LogText() {
    return test_support::ReadFileBytes(ut_GetLogPath());
}

// A started library with its built-in plain-HTTP downloader (no engine road), hosts of the test's own,
// events recorded, a loopback server and a download folder in the test's home.
class PlainHttpLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        port::setNetworkStateSourceForTesting(&network_);
        port::setDiskSpaceSourceForTesting(&disk_);
        CJobManager::SetDownloaderFactories(nullptr, nullptr);
        LibrarySettings settings = hosts_.Settings();
        // receiveTimeout_ is read here, so a derived fixture must set it in its constructor, which
        // runs before SetUp.
        settings.receiveTimeout = receiveTimeout_;
        hosts_.Apply(settings);
        ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
        // Kept with a trailing '/' so that a file name can be appended directly, as folder_ +
        // name.
        folder_ = (test_support::currentHome().root() / "Download" / "game").string() + "/";
        ASSERT_EQ(Hivemesh_CreateJob(&job_, "fal", "Falmire"), HIVEMESH_OK);
    }

    void TearDown() override {
        EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
        // The sources are cleared only after Finalize, in the reverse order of SetUp.
        port::setDiskSpaceSourceForTesting(nullptr);
        port::setNetworkStateSourceForTesting(nullptr);
    }

    // Adds a file whose URL list is the given server paths, '|' between them.
    void AddFile(const std::string& name, const std::vector<std::string>& paths, std::int64_t size) {
        std::string urls;
        for (const std::string& path : paths) {
            // For the paths {"/a", "/b"} this gives url("/a") + "|" + url("/b"), with no leading
            // separator.
            urls += (urls.empty() ? "" : "|") + server_.url(path);
        }
        ASSERT_EQ(Hivemesh_AddJobFile(job_, urls.c_str(), folder_.c_str(), name.c_str(), size, 1),
                  HIVEMESH_OK);
    }

    HIVEMESH_JOB_PROGRESS Progress() {
        HIVEMESH_JOB_PROGRESS progress{};
        EXPECT_EQ(Hivemesh_GetJobProgress(job_, &progress), HIVEMESH_OK);
        return progress;
    }

    struct JobError {
        std::uint32_t code;
        std::string text;
    };
    JobError PopError() {
        std::uint32_t length = 0;
        EXPECT_EQ(Hivemesh_GetJobErrorLength(job_, &length), HIVEMESH_OK);
        // One zeroed byte more than the reported length, so the text stays terminated even when
        // the library fills all `length` characters.
        std::vector<char> text(length + 1, '\0');
        HIVEMESH_JOB_ERROR error{0, text.data()};
        EXPECT_EQ(Hivemesh_GetJobError(job_, &error), HIVEMESH_OK);
        // The text is copied into the std::string before the vector that holds it is freed.
        return {error.code, text.data()};
    }

    bool WaitFor(std::uint32_t event, std::size_t occurrences = 1) {
        // Waits at most 20 seconds and returns false if the event has not been recorded
        // `occurrences` times by then.
        return target_.waitForEvent(event, 20s, occurrences);
    }

    std::chrono::milliseconds receiveTimeout_ = 10s;
    test_support::HermeticLibrary hosts_;
    ConnectedNetwork network_;
    SettableDiskSpace disk_;
    test_support::LoopbackHttpServer server_;
    test_support::RecordingTarget target_;
    std::string folder_;
    HIVEMESH_JOB job_ = nullptr;
};

} // namespace plainhttp_test
