#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/request/worker_thread.h"
#include "hivemesh/engine/update/downloader.h"
#include "hivemesh/engine/update/engine_version.h"
#include "hivemesh/engine/update/update_manifest.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/port/child_gate.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/md4_oracle.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/ready_recording_launcher.h"
#include "tests/support/seven_zip_fixture.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_home.h"
#include "tests/support/update_publisher.h"
#include "tests/support/update_report_recorder.h"
#include "tests/support/version_fixture.h"
#include "tests/support/zip_fixture.h"
#include "tools/version_stamp/version_block_writer.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using test_support::ReadyRecordingLauncher;
using test_support::UpdateReportRecorder;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr char kManifestPath[] = "/tesvar/razurezuzor/update/v3_32/_360_razurezuzor_updater.xml";
constexpr char kInstalledVersion[] = "3.2.0.15"; // the version the build stamped into the installed program
constexpr char kNewVersion[] = "3.2.1.0";

// Puts a file where the library's base folder belongs, so that the engine folder cannot be made.
void BlockEngineFolder() {
    const fs::path base = fs::path(std::getenv("XDG_DATA_HOME")) / "Tesvar";
    fs::remove_all(base);
    std::ofstream(base) << "in the way";
}

void UnblockEngineFolder() {
    const fs::path base = fs::path(std::getenv("XDG_DATA_HOME")) / "Tesvar";
    if (fs::is_regular_file(base))
        fs::remove(base);
}

std::string EnginePath() {
    std::string path;
    g_GetPath.GetEngineExePath(path);
    return path;
}

// The lines of the library log that tell the update's road, without their time stamps: the downloader's,
// the version check's, the sessions' requests and the engine start's.
std::vector<std::string> UpdateLogLines() {
    std::ifstream in(ut_GetLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(line.find("] ") + 2);
        for (const char* prefix : {"[SDK]CDownloader", "[HivemeshLib]", "[SDK]CDownloadSession::HttpProc",
                                   "[SDK]CBinaryExecBase"}) {
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        }
    }
    return lines;
}

// A session that stands in for the road over the transport's own HTTP client while the network is down:
// every request it is asked for ends with "host unreachable", reported from a thread of its own as that
// client would report it.
class UnreachableHostSession final : public CDownloadSession {
public:
    using CDownloadSession::CDownloadSession;

private:
    void StartRequest() override {
        reporter_.Start([](SessionThreadParam param) { param.pOwner->OnHttpClientExHostUnreach(0); },
                        SessionThreadParam{this, 0, {}});
    }

    CSessionWorker reporter_;
};

// The engine update against the loopback HTTP server, with the transport's thread for the retry timer, the
// engine folder in the test's home and the system's launcher recording each start's readiness.
class UpdateDownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        LibrarySettings settings = DefaultLibrarySettings();
        settings.updateManifestUrl = server_.url(kManifestPath);
        settings.updateTrustedRoots = publisher_.RootsFile();
        SetLibrarySettingsForTesting(settings);
        CBinaryExecBase::SetReadyWaitLimitForTesting(30s);
        ut_LogReset();
    }

    void TearDown() override {
        downloader_.reset();
        CReaper::Library().Join();
        EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
        EXPECT_TRUE(test_support::waitUntilNoChildren()) << "a started engine was left behind";
        SetLibrarySettingsForTesting(DefaultLibrarySettings());
    }

    // Puts the program stamped with kInstalledVersion into the engine folder, beside and then over what is
    // there (an engine started before may still be running).
    static void InstallEngine() {
        fs::create_directories(fs::path(EnginePath()).parent_path());
        const std::string copy = EnginePath() + ".new";
        fs::copy_file(STAMPED_PROGRAM_PATH, copy, fs::copy_options::overwrite_existing);
        fs::rename(copy, EnginePath());
    }

    // The small program stamped with `version`, as bytes.
    static std::string ProgramOfVersion(const std::string& version) {
        const fs::path program = test_support::currentHome().root() / ("program-" + version);
        test_support::StampProgram(
            VERSION_TARGET_PATH, program,
            version_stamp::writeVersionBlock(version_stamp::programVersionSpec(version)));
        return test_support::ReadFileBytes(program);
    }

    // Serves a manifest of `version` whose engine entry names the archive at `archivePath` and its digest
    // file at `archivePath` + ".md4".
    void ServeManifest(const std::string& version, const std::string& archivePath) {
        server_.addContent(kManifestPath,
                           "<?xml version=\"1.0\"?>\n<updater>\n  <file>\n    <RAZUrezuzorV32.exe url=\"" +
                               server_.url(archivePath) + "\" hash=\"" + server_.url(archivePath + ".md4") +
                               "\" ver=\"" + version + "\"/>\n  </file>\n</updater>\n");
    }

    // Serves `archive` at `path`, its digest file (made by OpenSSL's MD4) at `path` + ".md4" and its
    // signature by our publisher at `path` + ".p7s".
    void ServeArchive(const std::string& path, const std::string& archive) {
        const std::vector<std::uint8_t> digest = test_support::Md4Oracle().blockDigestFile(
            reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
        server_.addContent(path, archive);
        server_.addContent(path + ".md4", std::string(digest.begin(), digest.end()));
        server_.addContent(path + ".p7s", publisher_.Sign(archive));
    }

    void RunUpdate() {
        downloader_ = std::make_unique<CDownloader>(&recorder_, root_.mutex());
        downloader_->Begin();
        ASSERT_TRUE(recorder_.waitForEnd());
    }

    // One update with a fresh log, deleted once it has ended: its last report (progress aside).
    std::string UpdateOnce() {
        ut_LogReset();
        UpdateReportRecorder recorder;
        auto downloader = std::make_unique<CDownloader>(&recorder, root_.mutex());
        downloader->Begin();
        const bool ended = recorder.waitForEnd();
        downloader.reset();
        return ended ? recorder.reportsWithoutProgress().back() : "no end";
    }

    // The engine was started once and wrote its ready byte.
    void ExpectEngineStartedAndReady() {
        const std::vector<ReadyRecordingLauncher::Start> starts = launcher_.starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].file, EnginePath());
        EXPECT_EQ(starts[0].wait, port::ReadyWait::Ready);
    }

    test_support::TestUpdatePublisher publisher_;
    test_support::NetworkRootThread root_;
    LoopbackHttpServer server_;
    ReadyRecordingLauncher launcher_;
    UpdateReportRecorder recorder_;
    std::unique_ptr<CDownloader> downloader_;
};

// The installed engine has the manifest's version: nothing is fetched but the manifest, the engine starts,
// and the update reports success with the manifest's version, without begin or progress.
TEST_F(UpdateDownloaderTest, NothingToUpdateStartsTheInstalledEngine) {
    InstallEngine();
    ServeManifest(kInstalledVersion, "/engine.zip");
    RunUpdate();

    EXPECT_THAT(recorder_.reports(), ElementsAre("executed 1 1 3.2.0.15"));
    ExpectEngineStartedAndReady();
    EXPECT_EQ(server_.requestCount(), 1u);
    const std::string manifest = server_.url(kManifestPath);
    EXPECT_THAT(UpdateLogLines(),
                ElementsAre("[SDK]CDownloader::CDownloader() - Initialize",
                            "[SDK]CDownloader::Begin() -> pDownloadSession->BeginDownload()",
                            "[SDK]CDownloadSession::HttpProc(url=" + manifest + ")",
                            "[HivemeshLib] Current Version: 3.2.0.15 / New Version: 3.2.0.15",
                            "[HivemeshLib] Update File (Count: 0)",
                            "[SDK]CDownloader::OnDownloadSessionCompleted(url=" + manifest + ", result=0)",
                            "[SDK]CBinaryExecBase::ExecuteBinary() - Execute OK(0)",
                            "[SDK]CBinaryExecBase::ExecuteBinary() - Begin WaitForInputIdle()",
                            "[SDK]CBinaryExecBase::ExecuteBinary() - End WaitForInputIdle()"));
}

// A new version, as a ZIP and as a 7z archive: the digest file and the signature, then the archive with its
// size and progress; the archive replaces the engine program, which then starts and is ready.
TEST_F(UpdateDownloaderTest, NewVersionReplacesTheEngineAndStartsIt) {
    const std::string program = ProgramOfVersion(kNewVersion);
    struct Case {
        const char* path;
        std::string archive;
    };
    const Case cases[] = {
        {"/engine.zip", test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", program}})},
        {"/engine.7z", test_support::MakeSevenZipArchive({{"RAZUrezuzorV32.exe", program}}, {"-m0=LZMA2"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        InstallEngine();
        ServeManifest(kNewVersion, c.path);
        ServeArchive(c.path, c.archive);
        UpdateReportRecorder recorder;
        ut_LogReset();
        auto downloader = std::make_unique<CDownloader>(&recorder, root_.mutex());
        downloader->Begin();
        ASSERT_TRUE(recorder.waitForEnd());
        downloader.reset();

        const std::string archiveUrl = server_.url(c.path);
        const std::vector<std::string> reports = recorder.reports();
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front(), "begin " + archiveUrl + " " + std::to_string(c.archive.size()));
        EXPECT_EQ(reports[reports.size() - 2],
                  "progress " + archiveUrl + " " + std::to_string(c.archive.size()));
        EXPECT_EQ(reports.back(), "executed 1 1 3.2.1.0");
        EXPECT_EQ(test_support::ReadFileBytes(EnginePath()), program);
        std::string installed;
        EXPECT_TRUE(GetEngineVersion(installed));
        EXPECT_EQ(installed, kNewVersion);
        EXPECT_EQ(launcher_.starts().back().file, EnginePath());
        EXPECT_EQ(launcher_.starts().back().wait, port::ReadyWait::Ready);

        const std::string manifest = server_.url(kManifestPath);
        EXPECT_THAT(
            UpdateLogLines(),
            ElementsAre("[SDK]CDownloader::CDownloader() - Initialize",
                        "[SDK]CDownloader::Begin() -> pDownloadSession->BeginDownload()",
                        "[SDK]CDownloadSession::HttpProc(url=" + manifest + ")",
                        "[HivemeshLib] Current Version: 3.2.0.15 / New Version: 3.2.1.0",
                        "[HivemeshLib] Update File (Count: 2)",
                        "[SDK]CDownloader::OnDownloadSessionCompleted(url=" + manifest + ", result=0)",
                        "[SDK]CDownloadSession::HttpProc(url=" + archiveUrl + ".md4)",
                        "[SDK]CDownloadSession::HttpProc(url=" + archiveUrl + ".p7s)",
                        "[SDK]CDownloadSession::HttpProc(url=" + archiveUrl + ")",
                        "[SDK]CDownloader::OnDownloadSessionCompleted(url=" + archiveUrl + ", result=0)",
                        "[SDK]CBinaryExecBase::ExecuteBinary() - Execute OK(0)",
                        "[SDK]CBinaryExecBase::ExecuteBinary() - Begin WaitForInputIdle()",
                        "[SDK]CBinaryExecBase::ExecuteBinary() - End WaitForInputIdle()",
                        "[SDK]CDownloader::~CDownloader() - Finalize"));
    }
}

// Two archives over the transport's own HTTP client (the engine program and a companion file the manifest
// names beside it): the manifest's end starts both files, each on a session of its own, while the library
// thread reports their connections; both arrive and the engine starts. Their tries start on the update's
// follow-up worker: started inside the manifest session's report, the second start waited for the library
// mutex while that session's binding was held, and the library thread, holding the mutex, waited for the
// binding to report the first file's connection.
TEST_F(UpdateDownloaderTest, TwoArchivesOverTheTransportRoadBothArriveAndTheEngineStarts) {
    const std::string program = ProgramOfVersion(kNewVersion);
    const std::string companion = "the companion's bytes";
    InstallEngine();
    const fs::path companionPath = fs::path(EnginePath()).parent_path() / "companion.dll";
    SetUpdateCompanionForTesting(companionPath.string());
    const auto entry = [this](const std::string& name, const std::string& path) {
        return "    <" + name + " url=\"" + server_.url(path) + "\" hash=\"" + server_.url(path + ".md4") +
               "\" ver=\"" + kNewVersion + "\"/>\n";
    };
    // A third entry, so that the two files are not taken for the whole list (the "all" archive).
    server_.addContent(kManifestPath, "<?xml version=\"1.0\"?>\n<updater>\n  <file>\n" +
                                          entry("RAZUrezuzorV32.exe", "/engine.zip") +
                                          entry("companion.dll", "/companion.zip") +
                                          entry("unused.dat", "/unused.zip") + "  </file>\n</updater>\n");
    ServeArchive("/engine.zip", test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", program}}));
    ServeArchive("/companion.zip", test_support::MakeZipArchive({{"companion.dll", companion}}));

    test_support::WithDeadlockWatchdog(
        "the two-archive update",
        [this] {
            downloader_ = std::make_unique<CDownloader>(&recorder_, root_.mutex());
            downloader_->SetRoad(CDownloadSession::Road::Transport);
            downloader_->Begin();
            EXPECT_TRUE(recorder_.waitForEnd());
            downloader_.reset();
        },
        60s);
    SetUpdateCompanionForTesting({});

    EXPECT_EQ(recorder_.reportsWithoutProgress().back(), "executed 1 1 3.2.1.0");
    EXPECT_EQ(test_support::ReadFileBytes(EnginePath()), program);
    EXPECT_EQ(test_support::ReadFileBytes(companionPath), companion);
    for (const char* path : {"/engine.zip", "/engine.zip.md4", "/companion.zip", "/companion.zip.md4"})
        EXPECT_EQ(server_.requestCount(path), 1u) << path;
    ExpectEngineStartedAndReady();
}

// An archive that never matches its digest file: three tries (the digest is fetched once and kept), the
// file is dropped unpacked, and the engine already installed starts; the update reports the failure in ok.
TEST_F(UpdateDownloaderTest, DigestMismatchOnEveryTryDropsTheFileAndStartsTheInstalledEngine) {
    InstallEngine();
    ServeManifest(kNewVersion, "/engine.zip");
    std::string archive =
        test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", ProgramOfVersion(kNewVersion)}});
    ServeArchive("/engine.zip", archive);
    archive[archive.size() / 2] ^= 0x01; // the digest file stays that of the archive before
    server_.addContent("/engine.zip", archive);
    RunUpdate();

    EXPECT_EQ(recorder_.reportsWithoutProgress().back(), "executed 1 0 3.2.1.0");
    EXPECT_EQ(server_.requestCount("/engine.zip.md4"), 1u);
    EXPECT_EQ(server_.requestCount("/engine.zip"), 3u);
    EXPECT_EQ(test_support::ReadFileBytes(EnginePath()), test_support::ReadFileBytes(STAMPED_PROGRAM_PATH));
    ExpectEngineStartedAndReady();
    const std::string mismatch =
        "[SDK]CDownloader::OnDownloadSessionCompleted(url=" + server_.url("/engine.zip") + ", result=4)";
    const std::vector<std::string> lines = UpdateLogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), mismatch), 3);
}

// An archive that is not our publisher's: unsigned, signed by another CA or by an expired certificate, or
// changed after it was signed (with a digest file that matches the change, as the server that serves both
// can make). Three tries each (the digest and a signature are fetched once and kept); nothing is unpacked,
// and the installed engine stays and starts.
TEST_F(UpdateDownloaderTest, ArchiveWithoutOurPublishersSignatureIsRefusedAndTheInstalledEngineStarts) {
    const std::string archive =
        test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", ProgramOfVersion(kNewVersion)}});
    test_support::TestCertificateAuthority other("Other Root");
    const std::string expired = test_support::TestUpdatePublisher::Sign(
        archive, publisher_.Authority().IssueCodeSigningCertificate(
                     {.validFrom = -std::chrono::hours(48), .validUntil = -std::chrono::hours(1)}));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* ending; // of the log line of each try
        const char* report; // a failed request leaves ok as it was, as for a missing digest file
    };
    const Case cases[] = {
        {"unsigned", [&] { server_.setFault("/engine.zip.p7s", HttpFault{.status = 404, .body = "none"}); },
         "OnDownloadSessionError(url=" /* the signature's request fails */, "executed 1 1 3.2.1.0"},
        {"signed by another CA",
         [&] {
             server_.addContent("/engine.zip.p7s", test_support::TestUpdatePublisher::Sign(
                                                       archive, other.IssueCodeSigningCertificate()));
         },
         ", result=8)", "executed 1 0 3.2.1.0"},
        {"signed with an expired certificate", [&] { server_.addContent("/engine.zip.p7s", expired); },
         ", result=8)", "executed 1 0 3.2.1.0"},
        {"changed after it was signed",
         [&] {
             const std::string signature = publisher_.Sign(archive);
             std::string changed = archive;
             changed[changed.size() / 2] ^= 0x01;
             ServeArchive("/engine.zip", changed);
             server_.addContent("/engine.zip.p7s", signature);
         },
         ", result=8)", "executed 1 0 3.2.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallEngine();
        ServeManifest(kNewVersion, "/engine.zip");
        ServeArchive("/engine.zip", archive);
        c.arrange();
        EXPECT_EQ(UpdateOnce(), c.report);
        EXPECT_EQ(test_support::ReadFileBytes(EnginePath()),
                  test_support::ReadFileBytes(STAMPED_PROGRAM_PATH));
        ASSERT_FALSE(launcher_.starts().empty());
        EXPECT_EQ(launcher_.starts().back().file, EnginePath());
        EXPECT_EQ(launcher_.starts().back().wait, port::ReadyWait::Ready);
        const std::vector<std::string> lines = UpdateLogLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&c](const std::string& line) {
                                    return line.find(c.ending) != std::string::npos &&
                                           line.find("engine.zip") != std::string::npos;
                                }),
                  3);
        server_.setFault("/engine.zip.p7s", HttpFault{});
    }
}

// Updates that end without a start of the engine program: each reports "failed 1" and starts nothing.
TEST_F(UpdateDownloaderTest, UnusableEngineFolderOrArchiveEndsTheUpdateWithoutAStart) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // The log line of the end; none where the log, which lives in the engine folder, cannot be written.
        std::optional<std::string> logLine;
    };
    const std::string failed = "[SDK]CDownloader::OnDownloadSessionCompleted() - 엔진 다운로드 실패. result=";
    const Case cases[] = {
        {"a file where the base folder should be", BlockEngineFolder, std::nullopt},
        {"an archive that is neither 7z nor ZIP",
         [this] {
             ServeManifest(kNewVersion, "/engine.bin");
             ServeArchive("/engine.bin", test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", "x"}}));
         },
         failed + "5"},
        {"an archive that cannot be read",
         [this] {
             ServeManifest(kNewVersion, "/engine.7z");
             ServeArchive("/engine.7z", "7z in name only");
         },
         failed + "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServeManifest(kNewVersion, "/engine.zip");
        c.arrange();
        EXPECT_EQ(UpdateOnce(), "failed 1");
        if (c.logLine) {
            EXPECT_THAT(UpdateLogLines(), testing::Contains(*c.logLine));
        }
        UnblockEngineFolder();
    }
    EXPECT_THAT(launcher_.starts(), IsEmpty());
}

// A manifest that is not there: three tries, each a failed request that uses one up; then the list is
// empty and the installed engine starts. No version was read, and errors leave ok as it was.
TEST_F(UpdateDownloaderTest, MissingManifestIsTriedThreeTimesThenTheInstalledEngineStarts) {
    InstallEngine();
    server_.setFault(kManifestPath, HttpFault{.status = 404, .body = "not here"});
    RunUpdate();

    EXPECT_THAT(recorder_.reports(), ElementsAre("executed 1 1 "));
    EXPECT_EQ(server_.requestCount(kManifestPath), 3u);
    ExpectEngineStartedAndReady();
    const std::string error =
        "[SDK]CDownloader::OnDownloadSessionError(url=" + server_.url(kManifestPath) + ", error=4)";
    const std::vector<std::string> lines = UpdateLogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), error), 3);
}

// Without an engine program and without a manifest, nothing can start: the report says so.
TEST_F(UpdateDownloaderTest, NoEngineAndNoManifestReportsAFailedStart) {
    RunUpdate();
    EXPECT_THAT(recorder_.reports(), ElementsAre("executed 0 0 "));
    EXPECT_THAT(launcher_.starts(), IsEmpty());
    EXPECT_THAT(UpdateLogLines(),
                testing::Contains("[SDK]CBinaryExecBase::ExecuteBinary() - No executable file."));
}

// A lost network (the transport's client reports the host unreachable) does not use up the manifest's
// tries: it is tried again once a second on the library thread's timer, the listener hears of the outage
// once, and when the network is back the update runs to its end.
TEST_F(UpdateDownloaderTest, LostNetworkIsRetriedEverySecondWithoutUsingUpTries) {
    constexpr int kOutageTries = 4; // more than the manifest's three tries
    InstallEngine();
    ServeManifest(kInstalledVersion, "/engine.zip");
    std::atomic<int> sessionsMade{0};
    downloader_ = std::make_unique<CDownloader>(&recorder_, root_.mutex());
    downloader_->SetSessionFactoryForTesting(
        [&sessionsMade](IDownloadSessionEventListener* listener) -> std::unique_ptr<CDownloadSession> {
            if (++sessionsMade <= kOutageTries)
                return std::make_unique<UnreachableHostSession>(listener);
            return std::make_unique<CDownloadSession>(listener);
        });
    downloader_->Begin();
    ASSERT_TRUE(recorder_.waitForEnd(60s));

    EXPECT_THAT(recorder_.reports(), ElementsAre("network down", "executed 1 1 3.2.0.15"));
    EXPECT_EQ(sessionsMade, kOutageTries + 1);
    EXPECT_EQ(server_.requestCount(kManifestPath), 1u);
    const std::string unreachable =
        "[SDK]CDownloader::OnDownloadSessionError(url=" + server_.url(kManifestPath) + ", error=7)";
    const std::vector<std::string> lines = UpdateLogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), unreachable), kOutageTries);
    ExpectEngineStartedAndReady();
}

// The listener, given at construction, hears an update that fails at once (the engine folder cannot be
// made); and it may let the update go inside its final report, on the update's follow-up worker, through
// the reaper: the worker then touches nothing of either (the sanitizer build would see it).
TEST_F(UpdateDownloaderTest, ListenerMayLetTheUpdateGoInsideItsFinalReport) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string report;
    };
    const Case cases[] = {
        {"failed", BlockEngineFolder, "failed 1"},
        {"executed",
         [] {
             UnblockEngineFolder();
             InstallEngine();
         },
         "executed 1 1 3.2.0.15"},
    };
    ServeManifest(kInstalledVersion, "/engine.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        UpdateReportRecorder recorder;
        auto downloader = std::make_unique<CDownloader>(&recorder, root_.mutex());
        recorder.onEnd = [&downloader] { CReaper::Library().Delete(std::move(downloader)); };
        downloader->Begin();
        ASSERT_TRUE(recorder.waitForEnd());
        CReaper::Library().Join();
        EXPECT_EQ(downloader, nullptr);
        EXPECT_THAT(recorder.reports(), ElementsAre(c.report));
        EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
    }
}

// Deleting the update from another thread while its manifest request waits for the server cancels the
// request and returns without a report.
TEST_F(UpdateDownloaderTest, DeletingARunningUpdateCancelsItWithoutAReport) {
    ServeManifest(kInstalledVersion, "/engine.zip");
    server_.setFault(kManifestPath, HttpFault{.holdBeforeHead = true});
    downloader_ = std::make_unique<CDownloader>(&recorder_, root_.mutex());
    downloader_->Begin();
    ASSERT_TRUE(server_.waitForInFlight(1));
    test_support::WithDeadlockWatchdog("deleting the update", [this] { downloader_.reset(); });
    EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
    EXPECT_THAT(recorder_.reports(), IsEmpty());
    EXPECT_THAT(launcher_.starts(), IsEmpty());
}

// The leftovers of the private folder that an archive is checked in, in the engine folder.
std::vector<std::string> UnpackFoldersLeft() {
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(EnginePath()).parent_path())) {
        if (entry.path().filename().string().rfind(".hm-unpack-", 0) == 0)
            left.push_back(entry.path().string());
    }
    return left;
}

// The signature says who made an archive, not which version it is, and the manifest that announces the
// version is not signed: an engine program in a signed archive that does not carry the announced version in
// its version block (an earlier archive of our publisher handed out as the new version, a program without
// a version block, the announced program followed by another entry for the same place, a name that comes
// to the engine program's place) is refused as a bad signature is. Three tries each; nothing of the archive
// is unpacked, and the installed engine stays and starts.
TEST_F(UpdateDownloaderTest, EngineProgramOfAnotherVersionThanAnnouncedIsRefusedAndTheInstalledEngineStarts) {
    constexpr char kAnnounced[] = "3.2.2.0";
    const std::string earlier = ProgramOfVersion(kNewVersion);
    const std::string announced = ProgramOfVersion(kAnnounced);
    struct Case {
        const char* what;
        const char* path;
        std::string archive;
    };
    const Case cases[] = {
        {"an earlier version", "/engine.zip",
         test_support::MakeZipArchive({{"notes.txt", "notes"}, {"RAZUrezuzorV32.exe", earlier}})},
        {"an earlier version in a 7z archive", "/engine.7z",
         test_support::MakeSevenZipArchive({{"notes.txt", "notes"}, {"RAZUrezuzorV32.exe", earlier}},
                                           {"-m0=LZMA2"})},
        {"no version block", "/engine.zip",
         test_support::MakeZipArchive(
             {{"notes.txt", "notes"},
              {"RAZUrezuzorV32.exe", test_support::ReadFileBytes(VERSION_TARGET_PATH)}})},
        {"the announced program, then an earlier one of the same name", "/engine.zip",
         test_support::MakeZipArchive(
             {{"RAZUrezuzorV32.exe", announced}, {"notes.txt", "notes"}, {"RAZUrezuzorV32.exe", earlier}})},
        {"a name that comes to the same place", "/engine.zip",
         test_support::MakeZipArchive({{"notes.txt", "notes"}, {"./RAZUrezuzorV32.exe", earlier}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallEngine();
        ServeManifest(kAnnounced, c.path);
        ServeArchive(c.path, c.archive);
        EXPECT_EQ(UpdateOnce(), std::string("executed 1 0 ") + kAnnounced);
        EXPECT_EQ(test_support::ReadFileBytes(EnginePath()),
                  test_support::ReadFileBytes(STAMPED_PROGRAM_PATH));
        EXPECT_FALSE(fs::exists(fs::path(EnginePath()).parent_path() / "notes.txt"));
        EXPECT_THAT(UnpackFoldersLeft(), IsEmpty());
        ASSERT_FALSE(launcher_.starts().empty());
        EXPECT_EQ(launcher_.starts().back().file, EnginePath());
        EXPECT_EQ(launcher_.starts().back().wait, port::ReadyWait::Ready);
        const std::string refused =
            "[SDK]CDownloader::OnDownloadSessionCompleted(url=" + server_.url(c.path) + ", result=9)";
        const std::vector<std::string> lines = UpdateLogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 3);
    }
}

// A manifest may announce an older version than the installed one (a publisher may step back on purpose):
// the archive whose engine program carries that version is installed, and the engine starts.
TEST_F(UpdateDownloaderTest, AnOlderVersionAnnouncedIsInstalledWhenTheArchiveCarriesIt) {
    constexpr char kOlder[] = "3.1.9.0";
    const std::string program = ProgramOfVersion(kOlder);
    InstallEngine();
    ServeManifest(kOlder, "/engine.zip");
    ServeArchive("/engine.zip",
                 test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", program}, {"notes.txt", "notes"}}));

    EXPECT_EQ(UpdateOnce(), "executed 1 1 3.1.9.0");
    EXPECT_EQ(test_support::ReadFileBytes(EnginePath()), program);
    std::string installed;
    EXPECT_TRUE(GetEngineVersion(installed));
    EXPECT_EQ(installed, kOlder);
    EXPECT_TRUE(fs::exists(fs::path(EnginePath()).parent_path() / "notes.txt"));
    EXPECT_THAT(UnpackFoldersLeft(), IsEmpty());
    ExpectEngineStartedAndReady();
}

// True once a private folder of the engine folder holds the first file that an update unpacks into it;
// false when `update` ends first or nothing comes within the wait.
bool WaitUntilUnpacking(test_support::SpawnedProgram& update) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && !update.WaitForEnd(0ms)) {
        for (const std::string& folder : UnpackFoldersLeft()) {
            std::error_code error;
            if (!fs::is_empty(folder, error) && !error)
                return true;
        }
        std::this_thread::sleep_for(1ms); // poll interval, not a wait for an event
    }
    return false;
}

// An update killed while it unpacks (a signal ends its process) leaves its private folder in the engine
// folder; the next update removes it, installs the new engine and leaves no private folder behind.
TEST_F(UpdateDownloaderTest, LeftoversOfAnUpdateKilledWhileItUnpacksAreRemovedByTheNextUpdate) {
    // Many bytes to write before the engine program: the kill comes while they are written.
    constexpr std::size_t kFillerBytes = 96 * 1024 * 1024;
    const std::string program = ProgramOfVersion(kNewVersion);
    InstallEngine();
    ServeManifest(kNewVersion, "/engine.zip");
    ServeArchive("/engine.zip", test_support::MakeZipArchive({{"filler.bin", std::string(kFillerBytes, '\0')},
                                                              {"RAZUrezuzorV32.exe", program}}));

    test_support::SpawnedProgram::Options options;
    options.arguments = {server_.url(kManifestPath), publisher_.RootsFile()};
    options.environment = test_support::CurrentEnvironment();
    test_support::SpawnedProgram killed(UPDATE_PROBE_PATH, options);
    ASSERT_TRUE(WaitUntilUnpacking(killed)) << "the update never unpacked";
    killed.Kill();
    ASSERT_EQ(UnpackFoldersLeft().size(), 1u);

    EXPECT_EQ(UpdateOnce(), "executed 1 1 3.2.1.0");
    EXPECT_EQ(test_support::ReadFileBytes(EnginePath()), program);
    EXPECT_THAT(UnpackFoldersLeft(), IsEmpty());
    ExpectEngineStartedAndReady();
}

} // namespace
