/*
 * Runs each download twice against the same loopback server answers, once on each Road, and
 * compares the report lines the SessionRecorder collects. SetUp caps update bodies, names the
 * publisher's trusted roots and adds the test authority's root to the transport's certificate
 * store. TearDown joins the reaper, checks that no worker thread is still running and restores the
 * default settings. Fetch runs one file's session to its end, and SummedProgress reduces each run
 * of progress lines to its last one.
 */
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/request/worker_thread.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/download_session.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "tests/support/closed_port.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/md4_oracle.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_certificates.h"
#include "tests/support/update_publisher.h"
#include "tests/support/update_session_recorder.h"
#include "tests/support/zip_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using test_support::LoopbackTls;
using test_support::SessionRecorder;
using test_support::TestCertificateAuthority;
using testing::ElementsAre;
using Road = CDownloadSession::Road;

// At 64 KiB, the cap makes /over-cap.zip, one byte longer, fail, while the 40000-byte program's
// archive stays under it.
constexpr std::uint64_t kBodyCap = 64 * 1024;

// A file's download over the request helper and over the transport's own HTTP client, against the same
// server answers, on a real transport thread: both roads report alike but where the roads differ by
// design (a redirect, a refused connection).
class UpdateDownloadSessionRoadsTest : public testing::Test {
protected:
    void SetUp() override {
        LibrarySettings settings = DefaultLibrarySettings();
        settings.updateBodyCap = kBodyCap;
        settings.updateTrustedRoots = publisher_.RootsFile();
        SetLibrarySettingsForTesting(settings);
        // Leaves from TrustedTls chain to this root and are accepted; the stranger authority's
        // root is never added.
        ASSERT_EQ(plf_SSL_AddCertificate("update roads root", authority_.certificatePem().c_str()), PLF_S_OK);
    }

    void TearDown() override {
        // Joining first lets any deletions still queued on the reaper finish, so the count shows
        // only worker threads that outlived their sessions.
        CReaper::Library().Join();
        EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
        SetLibrarySettingsForTesting(DefaultLibrarySettings());
    }

    // Each call issues a new server leaf from the registered authority.
    LoopbackTls TrustedTls() {
        const test_support::TestCertificate leaf = authority_.IssueServerCertificate();
        return LoopbackTls{leaf.certificatePem, leaf.keyPem};
    }

    // Fetches the update file of `url` (with its digest file at `digestUrl` when given) on the road and
    // answers the reports, progress summed up: only the last progress line stays, after checking that the
    // counts grew.
    std::vector<std::string> Fetch(Road road, const std::string& url, const std::string& digestUrl = {}) {
        CDownloadFileList files;
        files.AddFile(url.c_str(), digestUrl.c_str(), "RAZUrezuzorV32.exe", folder_.c_str());
        SessionRecorder recorder;
        {
            // The recorder receives every report with a context, and the loop below requires that
            // context to be this session.
            CDownloadSession session(&recorder, road);
            session.SetProgressFile(files.FindByUrl(url));
            session.BeginDownload();
            EXPECT_TRUE(recorder.waitForEnd()) << "no end of " << url;
            EXPECT_FALSE(session.IsBusy());
            for (void* context : recorder.contexts())
                EXPECT_EQ(context, &session);
            // The recorder is detached before the session is destroyed at the closing brace.
            session.SetListener(nullptr, nullptr);
        }
        // The recorder's lines are read only after the session is gone.
        return SummedProgress(recorder.lines());
    }

    // The lines size u 10, progress u 3, progress u 5, error 5 become size u 10, progress u 5,
    // error 5. A progress count that fails to grow beyond the one before it fails the test.
    // Progress lines separated by another line each keep their own last value.
    static std::vector<std::string> SummedProgress(const std::vector<std::string>& lines) {
        std::vector<std::string> summed;
        std::uint64_t previous = 0;
        for (const std::string& line : lines) {
            if (line.rfind("progress ", 0) == 0) {
                // The byte count is the text after the line's last space.
                const std::uint64_t received = std::stoull(line.substr(line.rfind(' ') + 1));
                EXPECT_GT(received, previous) << line;
                previous = received;
                if (!summed.empty() && summed.back().rfind("progress ", 0) == 0)
                    summed.pop_back();
            }
            summed.push_back(line);
        }
        return summed;
    }

    // The trailing slash is kept because the folder is passed to AddFile as a prefix of the
    // unpacked file's path.
    const std::string folder_ = (test_support::currentHome().root() / "engine").string() + "/";
    test_support::TestUpdatePublisher publisher_;
    TestCertificateAuthority authority_{"Hivemesh Update Roads Root"};
    test_support::NetworkRootThread root_;
    LoopbackHttpServer server_;
};

TEST_F(UpdateDownloadSessionRoadsTest, BothRoadsReportAlikeForTheSameAnswers) {
    const std::string program = LoopbackHttpServer::generatedBytes(0, 40000);
    const std::string archive = test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", program}});
    // The oracle's block digest file over the archive is served at .md4 for the session to check
    // the archive against.
    const std::vector<std::uint8_t> digest = test_support::Md4Oracle().blockDigestFile(
        reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    const std::string size = std::to_string(archive.size());
    server_.addContent("/engine.zip", archive);
    server_.addContent("/engine.zip.md4", std::string(digest.begin(), digest.end()));
    // No URL of the signature is given to Fetch, yet the final counts expect it requested once per
    // road.
    server_.addContent("/engine.zip.p7s", publisher_.Sign(archive));
    server_.addContent("/over-cap.zip", std::string(kBodyCap + 1, 'o'));
    // Each fault path serves the 5-byte body 12345. The false lengths 10 and 3 bracket that body,
    // and the redirect points at the real archive.
    const std::pair<std::string, HttpFault> faults[] = {
        {"/missing.zip", HttpFault{.status = 404, .body = "missing"}},
        {"/zero.zip", HttpFault{.contentLength = "0"}},
        {"/letters.zip", HttpFault{.contentLength = "12a"}},
        {"/beyond-32-bits.zip", HttpFault{.contentLength = "5000000000"}},
        {"/lies-long.zip", HttpFault{.contentLength = "10"}},
        {"/lies-short.zip", HttpFault{.contentLength = "3"}},
        {"/dropped.zip", HttpFault{.dropAfterBytes = 0}},
        {"/moved.zip", HttpFault{.status = 302, .location = "/engine.zip"}},
    };
    for (const auto& [path, fault] : faults) {
        server_.addContent(path, "12345");
        server_.setFault(path, fault);
    }
    // This server's chain ends at a root the transport never trusted, so no request reaches it.
    TestCertificateAuthority stranger("Unknown Root");
    const test_support::TestCertificate strangerLeaf = stranger.IssueServerCertificate();
    LoopbackHttpServer unknownRoot(LoopbackTls{strangerLeaf.certificatePem, strangerLeaf.keyPem});
    unknownRoot.addContent("/engine.zip", archive);

    const auto url = [this](const std::string& path) { return server_.url(path); };
    // The closed port gives a URL whose connection is refused.
    const test_support::ClosedPort closed;
    const std::string refused = closed.url("/e.zip");
    const struct {
        const char* name;
        std::string url;
        std::string digestUrl;
        std::vector<std::string> expected;
        // A case without this field expects the same lines on both roads.
        std::optional<std::vector<std::string>> onTransport{}; // when the roads differ
    } cases[] = {
        {"digest and signature, then the archive checked and unpacked",
         url("/engine.zip"),
         url("/engine.zip.md4"),
         {"started", "started", "started", "size " + url("/engine.zip") + " " + size,
          "progress " + url("/engine.zip") + " " + size, "completed " + url("/engine.zip") + " 3 0"}},
        {"404", url("/missing.zip"), {}, {"started", "error 4"}},
        {"Content-Length 0", url("/zero.zip"), {}, {"started", "error 4"}},
        {"Content-Length with a letter", url("/letters.zip"), {}, {"started", "error 4"}},
        {"over the body cap", url("/over-cap.zip"), {}, {"started", "error 4"}},
        {"beyond 32 bits", url("/beyond-32-bits.zip"), {}, {"started", "error 4"}},
        {"Content-Length longer than the body",
         url("/lies-long.zip"),
         {},
         {"started", "size " + url("/lies-long.zip") + " 10", "progress " + url("/lies-long.zip") + " 5",
          "error 5"}},
        // The first three bytes are the body: no digest is held for it.
        {"Content-Length shorter than the body",
         url("/lies-short.zip"),
         {},
         {"started", "size " + url("/lies-short.zip") + " 3", "progress " + url("/lies-short.zip") + " 3",
          "completed " + url("/lies-short.zip") + " 3 4"}},
        {"connection dropped after the head",
         url("/dropped.zip"),
         {},
         {"started", "size " + url("/dropped.zip") + " 5", "error 5"}},
        {"not http", "ftp://127.0.0.1/engine.zip", {}, {"error 6"}},
        {"a name that does not resolve", "http://no-such-host.invalid/engine.zip", {}, {"error 6"}},
        // The transport's client tells of the connection when it is up, before the handshake.
        {"a server certificate of an unknown root",
         unknownRoot.url("/engine.zip", "localhost"),
         {},
         {"error 6"},
         std::vector<std::string>{"started", "error 6"}},
        // The transport's client tells a refused connection as a connect time-out.
        {"refused connection", refused, {}, {"error 6"}, std::vector<std::string>{"error 3"}},
        // The request helper follows a redirect (and tells of each request it sends); on the transport's
        // client it is an answer other than 200.
        {"redirect",
         url("/moved.zip"),
         {},
         {"started", "started", "size " + url("/moved.zip") + " " + size,
          "progress " + url("/moved.zip") + " " + size, "completed " + url("/moved.zip") + " 3 4"},
         std::vector<std::string>{"started", "error 4"}},
    };
    // Both roads run each case against the same server state and the same engine folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fetch(Road::RequestHelper, c.url, c.digestUrl), c.expected) << "request helper";
        EXPECT_EQ(Fetch(Road::Transport, c.url, c.digestUrl), c.onTransport.value_or(c.expected))
            << "transport";
    }
    // One digest, signature and archive per road; the redirect's target once more, by the request helper.
    EXPECT_EQ(server_.requestCount("/engine.zip.md4"), 2u);
    // The transport client does not follow the redirect, so only the request helper asks for the
    // archive a third time.
    EXPECT_EQ(server_.requestCount("/engine.zip.p7s"), 2u);
    // The archive is requested twice directly, once per road, and once more through the request
    // helper's redirect.
    EXPECT_EQ(server_.requestCount("/engine.zip"), 3u);
    // The handshake fails, so this server never sees a request.
    EXPECT_EQ(unknownRoot.requestCount(), 0u);
    // The archive's single entry was unpacked to the folder with the program bytes intact.
    EXPECT_EQ(test_support::ReadFileBytes(folder_ + "RAZUrezuzorV32.exe"), program);
}

// Over https with a certificate of a trusted root, by name and by address, the transport's road takes the
// digest, the signature and the archive as over http.
TEST_F(UpdateDownloadSessionRoadsTest, TransportRoadFetchesOverHttps) {
    // This server's leaf comes from the registered authority, so its handshake succeeds.
    LoopbackHttpServer secure(TrustedTls());
    const std::string program = LoopbackHttpServer::generatedBytes(7, 200000);
    const std::string archive = test_support::MakeZipArchive({{"RAZUrezuzorV32.exe", program}});
    const std::vector<std::uint8_t> digest = test_support::Md4Oracle().blockDigestFile(
        reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    secure.addContent("/engine.zip", archive);
    secure.addContent("/engine.zip.md4", std::string(digest.begin(), digest.end()));
    secure.addContent("/engine.zip.p7s", publisher_.Sign(archive));
    LibrarySettings settings = DefaultLibrarySettings();
    // The 200000-byte program would overflow kBodyCap, so the cap is set to exactly the archive's
    // size, and a body equal to the cap is still taken.
    settings.updateBodyCap = archive.size();
    settings.updateTrustedRoots = publisher_.RootsFile();
    SetLibrarySettingsForTesting(settings);
    // The first host reaches the server by name, and the empty string uses the server's default
    // URL, which holds the address.
    for (const char* host : {"localhost", ""}) {
        SCOPED_TRACE(host);
        const std::string archiveUrl = *host ? secure.url("/engine.zip", host) : secure.url("/engine.zip");
        const std::string digestUrl =
            *host ? secure.url("/engine.zip.md4", host) : secure.url("/engine.zip.md4");
        // Removing the file lets the read below show that this pass, not the one before, unpacked
        // it.
        fs::remove(folder_ + "RAZUrezuzorV32.exe");
        const std::string size = std::to_string(archive.size());
        EXPECT_THAT(Fetch(Road::Transport, archiveUrl, digestUrl),
                    ElementsAre("started", "started", "started", "size " + archiveUrl + " " + size,
                                "progress " + archiveUrl + " " + size, "completed " + archiveUrl + " 3 0"));
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + "RAZUrezuzorV32.exe"), program);
    }
    // Each pass makes three handshakes, for the digest, the signature and the archive: localhost
    // is the name seen when the URL names the host, and an empty name when it holds the address.
    EXPECT_THAT(secure.serverNames(), ElementsAre("localhost", "localhost", "localhost", "", "", ""));
}

} // namespace
