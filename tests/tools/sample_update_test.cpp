/*
 * Runs the update downloader twice against sample update content that is written under the test
 * home and served by a loopback HTTP server. The library settings point the manifest URL and the
 * trusted roots at that server and at the test publisher. Each run waits for the recorder to see
 * the end, then checks the final report, the installed engine version and that the launched engine
 * reported ready. Over both runs the archive must be fetched once and the engine started twice,
 * with no child process left afterwards.
 */
#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/update/downloader.h"
#include "hivemesh/engine/update/engine_version.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/port/child_gate.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/ready_recording_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/update_publisher.h"
#include "tests/support/update_report_recorder.h"
#include "tools/sample_content/engine_update_files.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kStandInVersion[] = "3.2.1.0"; // what the build stamps into the engine stand-in

// The sample content, served over HTTP and signed by the publisher that the library trusts, updates an
// empty engine folder: the stand-in is installed and started (it says it is ready), and a second update
// finds it up to date.
TEST(SampleEngineUpdate, ServedSampleContentInstallsTheStandInThenFindsItUpToDate) {
    const fs::path out = test_support::currentHome().root() / "sample-content";
    test_support::LoopbackHttpServer server(out);
    const std::string manifestUrl =
        server.url("/tesvar/razurezuzor/update/v3_32/_360_razurezuzor_updater.xml");
    const test_support::TestUpdatePublisher publisher;
    // The content is signed with this publisher's signer, which matches the roots file the same
    // publisher hands to the settings below.
    ASSERT_TRUE(
        sample_content::writeEngineUpdate(out, manifestUrl, ENGINE_STAND_IN_PATH, publisher.Signer()));
    LibrarySettings settings = DefaultLibrarySettings();
    settings.updateManifestUrl = manifestUrl;
    settings.updateTrustedRoots = publisher.RootsFile();
    SetLibrarySettingsForTesting(settings);
    CBinaryExecBase::SetReadyWaitLimitForTesting(30s);
    test_support::NetworkRootThread root;
    test_support::ReadyRecordingLauncher launcher;

    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        test_support::UpdateReportRecorder recorder;
        {
            // The downloader lives only in this block, so it is destroyed before the install and
            // the launch are checked.
            CDownloader downloader(&recorder, root.mutex());
            downloader.Begin();
            ASSERT_TRUE(recorder.waitForEnd());
        }
        // Progress reports are set aside, and the last report left must carry the version the
        // build stamped.
        EXPECT_EQ(recorder.reportsWithoutProgress().back(), "executed 1 1 3.2.1.0");
        std::string installed;
        EXPECT_TRUE(GetEngineVersion(installed));
        EXPECT_EQ(installed, kStandInVersion);
        EXPECT_EQ(launcher.starts().back().wait, port::ReadyWait::Ready);
    }
    // One archive request over both runs: the second run found the engine up to date and did not
    // download again.
    EXPECT_EQ(server.requestCount("/tesvar/razurezuzor/update/v3_32/RAZUrezuzorV32.zip"), 1u);
    EXPECT_EQ(launcher.starts().size(), 2u);
    EXPECT_TRUE(test_support::waitUntilNoChildren());
    // Restores the default settings and joins the library reaper, so later tests do not run with
    // this test's manifest URL and roots.
    SetLibrarySettingsForTesting(DefaultLibrarySettings());
    CReaper::Library().Join();
}

} // namespace
