#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/request/worker_thread.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/download_session.h"
#include "hivemesh/engine/update/update_result.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/closed_port.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/md4_oracle.h"
#include "tests/support/temp_home.h"
#include "tests/support/update_publisher.h"
#include "tests/support/update_session_recorder.h"
#include "tests/support/zip_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ClosedPort;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using test_support::SessionRecorder;
using testing::ElementsAre;
using testing::IsEmpty;

class UpdateDownloadSessionTest : public testing::Test {
protected:
    void SetUp() override {
        LibrarySettings settings = DefaultLibrarySettings();
        settings.updateTrustedRoots = publisher_.RootsFile();
        SetLibrarySettingsForTesting(settings);
    }

    void TearDown() override {
        SetLibrarySettingsForTesting(DefaultLibrarySettings());
        CReaper::Library().Join();
    }

    // An update file unpacked into the test's "engine" folder.
    CDownloadFile* AddArchive(const std::string& url, const std::string& digestUrl = {}) {
        files_.AddFile(url.c_str(), digestUrl.c_str(), "RAZUrezuzorV32.exe", folder_.c_str());
        return files_.FindByUrl(url);
    }

    const std::string folder_ = (test_support::currentHome().root() / "engine").string() + "/";
    test_support::TestUpdatePublisher publisher_;
    LoopbackHttpServer server_;
    CDownloadFileList files_;
    SessionRecorder recorder_;
};

// A file with a digest takes three bodies on one session: the digest file and the signature first (no size
// or progress), then the archive on a new worker (its size once, then progress up to its length); only
// then is the download complete, with the archive's URL. The archive was checked against the digest and
// the signature and unpacked.
TEST_F(UpdateDownloadSessionTest, DigestThenArchiveOnOneSessionWithProgressForTheArchiveOnly) {
    const std::string program = LoopbackHttpServer::generatedBytes(0, 300000);
    const std::string archive = test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", program}});
    const std::vector<std::uint8_t> digest = test_support::Md4Oracle().blockDigestFile(
        reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    server_.addContent("/engine.zip", archive);
    server_.addContent("/engine.zip.md4", std::string(digest.begin(), digest.end()));
    server_.addContent("/engine.zip.p7s", publisher_.Sign(archive));
    // The archive's body stops after its first bytes until the test has seen their progress.
    server_.setFault("/engine.zip", HttpFault{.stallAfterBytes = 1000});
    const std::string archiveUrl = server_.url("/engine.zip");

    CDownloadSession session(&recorder_);
    session.SetProgressFile(AddArchive(archiveUrl, server_.url("/engine.zip.md4")));
    session.BeginDownload();
    EXPECT_TRUE(session.IsBusy());
    ASSERT_TRUE(recorder_.waitForLine("progress " + archiveUrl + " 1000"));
    server_.release("/engine.zip");
    ASSERT_TRUE(recorder_.waitForEnd());
    EXPECT_FALSE(session.IsBusy());

    std::vector<std::string> lines = recorder_.lines();
    ASSERT_GE(lines.size(), 6u);
    // Progress in between grows and stays within the length; only its ends are fixed.
    const auto firstProgress = std::find(lines.begin(), lines.end(), "progress " + archiveUrl + " 1000");
    const auto lastProgress = lines.end() - 2;
    std::uint64_t previous = 0;
    for (auto line = firstProgress; line <= lastProgress; ++line) {
        ASSERT_THAT(*line, testing::StartsWith("progress " + archiveUrl + " "));
        const std::uint64_t received = std::stoull(line->substr(line->rfind(' ') + 1));
        EXPECT_GT(received, previous);
        previous = received;
    }
    EXPECT_EQ(previous, archive.size());
    lines.erase(firstProgress, lastProgress + 1);
    EXPECT_THAT(lines, ElementsAre("started", "started", "started",
                                   "size " + archiveUrl + " " + std::to_string(archive.size()),
                                   "completed " + archiveUrl + " 3 0"));
    for (void* context : recorder_.contexts())
        EXPECT_EQ(context, &session);
    EXPECT_EQ(server_.requestCount("/engine.zip.md4"), 1u);
    EXPECT_EQ(server_.requestCount("/engine.zip.p7s"), 1u);
    EXPECT_EQ(server_.requestCount("/engine.zip"), 1u);
    EXPECT_EQ(test_support::ReadFileBytes(folder_ + "RAZUrezuzorV32.exe"), program);
    std::string url;
    session.GetUrl(url);
    EXPECT_EQ(url, archiveUrl);
}

// The manifest is neither a digest nor an archive: no size or progress, and its record says what it was.
TEST_F(UpdateDownloadSessionTest, ManifestBodyGoesToTheListWithoutSizeOrProgress) {
    server_.addContent("/updater.xml", "<updater/>");
    files_.AddFile(server_.url("/updater.xml").c_str(), nullptr, nullptr, nullptr);
    CDownloadSession session(&recorder_);
    session.SetProgressFile(files_.FindByUrl(server_.url("/updater.xml")));
    session.BeginDownload();
    ASSERT_TRUE(recorder_.waitForEnd());
    // Kind 2, and result 3: the body names no version.
    EXPECT_THAT(recorder_.lines(),
                ElementsAre("started", "completed " + server_.url("/updater.xml") + " 2 3"));
}

// Each failing request ends the file's download with its error; the file is never handed a body.
TEST_F(UpdateDownloadSessionTest, FailedRequestsEndWithTheirErrorAndNoBody) {
    LibrarySettings settings = DefaultLibrarySettings();
    settings.updateBodyCap = 4096;
    SetLibrarySettingsForTesting(settings);
    struct Case {
        std::string what;
        std::string url;
        std::uint32_t error;
        std::vector<std::string> lines; // before the error
    };
    const std::string body(5000, 'z');
    const std::string small = "12345";
    const std::pair<std::string, HttpFault> faults[] = {
        {"/not-found", HttpFault{.status = 404, .body = "missing"}},
        {"/zero-length", HttpFault{.contentLength = "0"}},
        {"/no-length", HttpFault{.omitContentLength = true}},
        {"/letter-length", HttpFault{.contentLength = "12a"}},
        {"/beyond-32-bits", HttpFault{.contentLength = "5000000000"}},
        {"/cut", HttpFault{.dropAfterBytes = 3}},
    };
    for (const auto& [path, fault] : faults) {
        server_.addContent(path, small);
        server_.setFault(path, fault);
    }
    server_.addContent("/over-cap", body);
    const ClosedPort closed;
    const std::string refused = closed.url("/engine.zip");
    const Case cases[] = {
        {"404", server_.url("/not-found"), DOWNLOAD_SESSION_ERR_BAD_RESPONSE, {"started"}},
        {"Content-Length 0", server_.url("/zero-length"), DOWNLOAD_SESSION_ERR_BAD_RESPONSE, {"started"}},
        {"no Content-Length", server_.url("/no-length"), DOWNLOAD_SESSION_ERR_BAD_RESPONSE, {"started"}},
        {"Content-Length with a letter",
         server_.url("/letter-length"),
         DOWNLOAD_SESSION_ERR_BAD_RESPONSE,
         {"started"}},
        // Larger than the cap, and larger than a 32-bit size: refused before any block is made.
        {"over the cap", server_.url("/over-cap"), DOWNLOAD_SESSION_ERR_BAD_RESPONSE, {"started"}},
        {"beyond 32 bits", server_.url("/beyond-32-bits"), DOWNLOAD_SESSION_ERR_BAD_RESPONSE, {"started"}},
        {"3 of 5 bytes",
         server_.url("/cut"),
         DOWNLOAD_SESSION_ERR_RECEIVE_TIMEOUT,
         {"started", "size " + server_.url("/cut") + " 5", "progress " + server_.url("/cut") + " 3"}},
        {"refused connection", refused, DOWNLOAD_SESSION_ERR_CLOSED, {}},
        {"not http", "ftp://127.0.0.1/engine.zip", DOWNLOAD_SESSION_ERR_CLOSED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRecorder recorder;
        CDownloadSession session(&recorder);
        session.SetProgressFile(AddArchive(c.url));
        session.BeginDownload();
        ASSERT_TRUE(recorder.waitForEnd());
        std::vector<std::string> expected = c.lines;
        expected.push_back("error " + std::to_string(c.error));
        EXPECT_EQ(recorder.lines(), expected);
        EXPECT_FALSE(session.IsBusy());
    }
    EXPECT_FALSE(fs::exists(folder_ + "RAZUrezuzorV32.exe"));
}

TEST_F(UpdateDownloadSessionTest, WithoutAFileNothingHappens) {
    CDownloadSession session(&recorder_);
    session.BeginDownload();
    EXPECT_FALSE(session.IsBusy());
    // A file whose list entry was never made gives no URL either.
    CDownloadFile empty;
    session.SetProgressFile(&empty);
    session.BeginDownload();
    EXPECT_FALSE(session.IsBusy());
    EXPECT_THAT(recorder_.lines(), IsEmpty());
    EXPECT_EQ(server_.requestCount(), 0u);
}

// The owner lets the session go from inside its final report, on the session's own worker, through the
// reaper: the worker touches nothing of it afterwards (the sanitizer build would see it) and the reaper's
// deletion joins it.
TEST_F(UpdateDownloadSessionTest, SessionLetGoInsideItsOwnReportEndsCleanlyOnTheReaper) {
    server_.addContent("/engine.zip", "not a zip");
    server_.setFault("/broken.zip", HttpFault{.status = 500, .body = "no"});
    for (const std::string path : {"/engine.zip", "/broken.zip"}) {
        SCOPED_TRACE(path);
        SessionRecorder recorder;
        auto session = std::make_unique<CDownloadSession>(&recorder);
        recorder.onEnd = [&session] { CReaper::Library().Delete(std::move(session)); };
        session->SetProgressFile(AddArchive(server_.url(path)));
        session->BeginDownload();
        ASSERT_TRUE(recorder.waitForEnd());
        CReaper::Library().Join();
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
    }
}

// Deleting a session from another thread while its request waits for the server cancels the request and
// returns at once; the session reports nothing afterwards.
TEST_F(UpdateDownloadSessionTest, DeletingABusySessionCancelsItsRequestWithoutAReport) {
    server_.addContent("/engine.zip", "held");
    server_.setFault("/engine.zip", HttpFault{.holdBeforeHead = true});
    auto session = std::make_unique<CDownloadSession>(&recorder_);
    session->SetProgressFile(AddArchive(server_.url("/engine.zip")));
    session->BeginDownload();
    ASSERT_TRUE(server_.waitForInFlight(1));
    session.reset();
    EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
    EXPECT_THAT(recorder_.lines(), ElementsAre("started"));
}

} // namespace
