// The engine program for real: started as the library starts it, driven through the local-engine client
// layer, downloading from the loopback HTTP server into the test's own home folder.

#include "hivemesh/engine/update/engine_version.h"
#include "hivemesh/transport/net/nw_cdn_engine_reports.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "tests/support/engine_client.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/scripted_tcp_peer.h"
#include "tests/support/temp_home.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::EngineClient;
using test_support::EngineJobFile;
using test_support::HttpFault;
using test_support::LittleEndian16;
using test_support::LittleEndian32;
using test_support::LittleEndian64;
using test_support::LocalEngineProcess;
using test_support::LoopbackHttpServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;
using testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// The file and whatever the engine keeps of it in the part folder.
void RemoveEngineFilesOf(const std::string& folder, const std::string& name) {
    fs::remove(folder + name);
    fs::remove_all(test_support::EnginePartFolder(folder));
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class LocalEngineTest : public testing::Test {
protected:
    static constexpr std::uint32_t kJob = 7;

    // The engine, started and ready: its test build when a test script is given.
    std::unique_ptr<LocalEngineProcess>
    StartEngine(const std::string& testScript = "",
                std::chrono::milliseconds idleExit = std::chrono::seconds(60)) {
        auto engine = std::make_unique<LocalEngineProcess>(
            testScript.empty() ? LOCAL_ENGINE_PATH : LOCAL_TEST_MODE_ENGINE_PATH,
            LocalEngineProcess::Options{0, idleExit, testScript, {}});
        EXPECT_TRUE(engine->WaitUntilReady());
        return engine;
    }

    // A client connected to the engine.
    std::unique_ptr<EngineClient> Connect(const LocalEngineProcess& engine) {
        auto client = std::make_unique<EngineClient>();
        EXPECT_TRUE(client->Connect(engine.port()));
        return client;
    }

    // Content at a path of the server, generated so that every offset has its own byte.
    std::string Serve(const std::string& path, std::size_t size) {
        std::string body = LoopbackHttpServer::generatedBytes(0, size);
        server_.addContent(path, body);
        return body;
    }

    // The Range headers of the path's requests from the `from`-th on.
    std::vector<std::string> RangesAsked(const std::string& path, std::size_t from) const {
        std::vector<std::string> ranges;
        const std::vector<test_support::HttpRequestHead> requests = server_.requests(path);
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (const std::optional<std::string> range = requests[i].header("Range")) {
                ranges.push_back(*range);
            }
        }
        return ranges;
    }

    // The names in the download folder.
    // The names in the download folder but for the engine's part folder.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
            if (!entry.path().filename().string().starts_with(kEnginePartFolderPrefix)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    EngineJobFile File(const std::string& name, const std::string& urls, std::int64_t size = -1) const {
        return {folder_, name, urls, size};
    }

    const std::string folder_ = (test_support::currentHome().root() / "Download/falmire").string() + "/";
    LoopbackHttpServer server_;
};

TEST_F(LocalEngineTest, FilesWithMirrorsArriveByteIdenticalAndAreEachReportedOnce) {
    const std::string one = Serve("/m1/one.bin", 3 * 1024 * 1024);
    server_.addContent("/m2/one.bin", one);
    const std::string two = Serve("/a/two.bin", 1000);
    const std::string three = Serve("/a/three.bin", 65536);
    const std::string deadMirror =
        "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/one.bin";
    const std::string oneUrls =
        server_.url("/m1/one.bin") + "|" + server_.url("/m2/one.bin") + "|" + deadMirror;

    auto engine = StartEngine();
    auto client = Connect(*engine);
    client->SendJob(kJob, {File("one.bin", oneUrls, static_cast<std::int64_t>(one.size())),
                           File("two.bin", server_.url("/a/two.bin")),
                           File("three.bin", server_.url("/a/three.bin"), 65536)});

    const std::optional<std::string> completed = client->WaitFor("completed");
    ASSERT_TRUE(completed);
    const std::uint32_t engineJobId = client->EngineJobIdOf(kJob);
    EXPECT_NE(engineJobId, 0u);
    EXPECT_NE(engineJobId, 0xFFFFFFFFu);
    const std::string ids = std::to_string(kJob) + " " + std::to_string(engineJobId);
    // Started first, with the sizes the job knows; each file as it is whole, with exactly the path given.
    EXPECT_EQ(client->listener.calls.values().at(1),
              "started " + ids + " files=3 bytes=" + std::to_string(one.size() + three.size()));
    EXPECT_THAT(
        client->listener.CallsStartingWith("file"),
        UnorderedElementsAre("file " + ids + " " + folder_ + "one.bin " + oneUrls,
                             "file " + ids + " " + folder_ + "two.bin " + server_.url("/a/two.bin"),
                             "file " + ids + " " + folder_ + "three.bin " + server_.url("/a/three.bin")));
    EXPECT_EQ(*completed, "completed " + ids + " 3 done=3 failed=0");
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "one.bin") == one);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "two.bin") == two);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "three.bin") == three);
    // One download over the mirrors at once.
    EXPECT_GT(server_.requestCount("/m1/one.bin"), 0u);
    EXPECT_GT(server_.requestCount("/m2/one.bin"), 0u);
    // Nothing of the downloads is left beside the files.
    EXPECT_THAT(FolderNames(), UnorderedElementsAre("one.bin", "two.bin", "three.bin"));
}

TEST_F(LocalEngineTest, ProgressComesEverySecondFromOneWithTheFileInProgress) {
    const std::string body = Serve("/a/slow.bin", 1024 * 1024);
    server_.setFault("/a/slow.bin", HttpFault{.stallAfterBytes = 100000});
    auto engine = StartEngine();
    auto client = Connect(*engine);
    client->SendJob(kJob,
                    {File("slow.bin", server_.url("/a/slow.bin"), static_cast<std::int64_t>(body.size()))});

    ASSERT_TRUE(client->WaitFor("progress", 2));
    const std::vector<test_support::ProgressCopy> progress = client->listener.progress.values();
    EXPECT_EQ(progress[0].elapsedSeconds, 1u);
    EXPECT_EQ(progress[1].elapsedSeconds, 2u);
    for (const test_support::ProgressCopy& copy : progress) {
        EXPECT_EQ(copy.jobId, kJob);
        EXPECT_EQ(copy.totalFiles, 1u);
        EXPECT_EQ(copy.filesDone, 0u);
        EXPECT_EQ(copy.totalBytes, body.size());
        EXPECT_LE(copy.bytesDone, body.size());
        ASSERT_EQ(copy.entries.size(), 1u);
        EXPECT_EQ(copy.entries[0].text, "slow.bin");
        EXPECT_EQ(copy.entries[0].totalBytes, body.size());
        EXPECT_EQ(copy.entries[0].bytesDone, copy.bytesDone);
    }
    server_.release("/a/slow.bin");
    ASSERT_TRUE(client->WaitFor("completed"));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "slow.bin") == body);
}

// A stopped job's partial file stays; the job added again under its id keeps its engine job id and
// continues from what is on disk.
TEST_F(LocalEngineTest, StoppedJobAddedAgainContinuesWhereItStopped) {
    const std::string body = Serve("/a/big.bin", 2 * 1024 * 1024);
    server_.setFault("/a/big.bin", HttpFault{.stallAfterBytes = 300000});
    auto engine = StartEngine();
    auto client = Connect(*engine);
    const std::vector<EngineJobFile> job = {File("big.bin", server_.url("/a/big.bin"), 2 * 1024 * 1024)};
    client->SendJob(kJob, job);
    const std::uint32_t engineJobId = client->EngineJobIdOf(kJob);
    ASSERT_TRUE(client->WaitFor("progress"));

    client->SendStop(kJob, engineJobId);
    client->WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
    EXPECT_THAT(client->WaitFor("status"), Optional(std::string("status 0")));
    const std::size_t requestsBefore = server_.requestCount("/a/big.bin");

    server_.clearFault("/a/big.bin");
    client->SendJob(kJob, job);
    EXPECT_THAT(client->WaitFor("started", 2),
                Optional("started " + std::to_string(kJob) + " " + std::to_string(engineJobId) +
                         " files=1 bytes=2097152"));
    ASSERT_TRUE(client->WaitFor("completed"));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "big.bin") == body);
    const std::vector<std::string> ranges = RangesAsked("/a/big.bin", requestsBefore);
    EXPECT_THAT(ranges, testing::Not(IsEmpty()));
    EXPECT_THAT(ranges, testing::Each(testing::Not(testing::StartsWith("bytes=0-"))));
}

// Waits until the part file's record vouches for at least `bytes`; what aria2 would resume from then.
std::optional<nwEngineControl> WaitForVouchedBytes(const std::string& folder, const std::string& name,
                                                   std::uint64_t bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder, name);
        if (part && part->resume && part->vouched >= bytes) {
            return part->resume;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// An engine ended at any moment leaves the file's own name empty and a part file whose record vouches for
// the finished pieces, wherever they lie; an engine started again resumes from those pieces, and a record a
// full disk emptied makes it start the file over rather than keep what it cannot vouch for.
TEST_F(LocalEngineTest, KilledEngineLeavesOnlyVouchedPiecesAndTheNextOneCompletesTheFile) {
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    const std::string body = Serve("/a/big.bin", kSize);
    // The connections stop in the middle of the pieces after the first: the first piece is finished, the
    // others are partly there.
    const HttpFault stalls{.stallAtOffsets = {1200000, 2300000, 3300000}};
    server_.setFault("/a/big.bin", stalls);
    const std::string path = folder_ + "big.bin";
    const std::vector<EngineJobFile> job = {File("big.bin", server_.url("/a/big.bin"), kSize)};
    for (const bool emptyControl : {false, true}) {
        SCOPED_TRACE(emptyControl ? "record emptied" : "record as the engine left it");
        RemoveEngineFilesOf(folder_, "big.bin");
        auto engine = StartEngine();
        auto client = Connect(*engine);
        client->SendJob(kJob, job);
        const std::optional<nwEngineControl> control = WaitForVouchedBytes(folder_, "big.bin", 1024 * 1024);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->totalLength, kSize);
        ASSERT_TRUE(server_.waitForRequests("/a/big.bin", 3));
        engine->Kill();
        EXPECT_FALSE(fs::exists(path));
        if (emptyControl) {
            std::ofstream(test_support::EnginePartFolder(folder_) + nwEngineRecordName("big.bin"),
                          std::ios::trunc);
        }

        server_.clearFault("/a/big.bin");
        server_.release("/a/big.bin");
        const std::size_t requestsBefore = server_.requestCount("/a/big.bin");
        auto again = StartEngine();
        auto next = Connect(*again);
        next->SendJob(kJob, job);
        ASSERT_THAT(next->WaitFor("completed"), Optional(HasSubstr("done=1 failed=0")));
        EXPECT_TRUE(test_support::ReadFileBytes(path) == body);
        EXPECT_THAT(FolderNames(), UnorderedElementsAre("big.bin"));
        if (!emptyControl) {
            // The vouched first piece is not asked for again.
            EXPECT_THAT(RangesAsked("/a/big.bin", requestsBefore),
                        testing::Each(testing::Not(testing::StartsWith("bytes=0-"))));
        }
        server_.setFault("/a/big.bin", stalls);
    }
}

TEST_F(LocalEngineTest, PartialFilesAreResumedAndCompleteOnesCountAsDone) {
    const std::string partial = Serve("/a/partial.bin", 1024 * 1024);
    const std::string whole = Serve("/a/whole.bin", 200000);
    WriteFile(folder_ + "partial.bin", partial.substr(0, 300000));
    WriteFile(folder_ + "whole.bin", whole);
    auto engine = StartEngine();
    auto client = Connect(*engine);
    client->SendJob(kJob, {File("partial.bin", server_.url("/a/partial.bin"), 1024 * 1024),
                           File("whole.bin", server_.url("/a/whole.bin"), 200000)});

    ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr("done=2 failed=0")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "partial.bin") == partial);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "whole.bin") == whole);
    // aria2 may learn the size with a plain request first; then it asks only for what is missing.
    const std::vector<std::string> ranges = RangesAsked("/a/partial.bin", 0);
    EXPECT_THAT(ranges, testing::Not(IsEmpty()));
    EXPECT_THAT(ranges, testing::Each(testing::Not(testing::StartsWith("bytes=0-"))));
}

TEST_F(LocalEngineTest, FailedFilesAreCountedAndTheOthersStillArrive) {
    server_.setFault("/a/missing.bin", HttpFault{.status = 404, .body = "no"});
    const std::string good = Serve("/a/good.bin", 5000);
    Serve("/a/scripted.bin", 5000);
    auto engine = StartEngine("fail-file=scripted.bin");
    auto client = Connect(*engine);
    client->SendJob(kJob, {File("missing.bin", server_.url("/a/missing.bin")),
                           File("good.bin", server_.url("/a/good.bin")),
                           File("scripted.bin", server_.url("/a/scripted.bin")),
                           File("other-scheme.bin", "ftp://127.0.0.1/a/good.bin|magnet:?xt=urn:btih:00")});

    ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr(" 4 done=1 failed=3")));
    EXPECT_THAT(client->listener.CallsStartingWith("file"), ElementsAre(HasSubstr(folder_ + "good.bin ")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "good.bin") == good);
    EXPECT_EQ(server_.requestCount("/a/scripted.bin"), 0u);
    EXPECT_FALSE(fs::exists(folder_ + "missing.bin"));
    EXPECT_FALSE(fs::exists(folder_ + "other-scheme.bin"));
}

// What the client layer would never send: the engine refuses it on its own. Frames written here by hand.
class RawEngineClient {
public:
    explicit RawEngineClient(std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        connection_ = std::make_unique<test_support::PeerConnection>(fd);
    }

    static std::string Frame(std::uint16_t group, std::uint16_t msgId, std::string body) {
        body.append((8 - (14 + body.size()) % 8) % 8, '\0');
        return LittleEndian16(group) + LittleEndian16(msgId) + std::string(6, '\0') +
               LittleEndian32(static_cast<std::uint32_t>(body.size())) + body;
    }

    // The next frame from the engine: its id and body; nothing when the connection ended first.
    std::optional<std::pair<std::uint16_t, std::string>> NextFrame() {
        const std::optional<std::string> head = connection_->receive(14);
        if (!head) {
            return std::nullopt;
        }
        nwFrameHeader header;
        nwReadFrameHeader(reinterpret_cast<const std::uint8_t*>(head->data()), 14, header);
        const std::optional<std::string> body = connection_->receive(header.length);
        return body ? std::optional(std::pair(header.msgId, *body)) : std::nullopt;
    }

    test_support::PeerConnection& connection() { return *connection_; }

private:
    std::unique_ptr<test_support::PeerConnection> connection_;
};

std::string WholeJobFile(const std::string& folder, const std::string& name, const std::string& url,
                         std::uint64_t size = 100) {
    const auto field = [](const std::string& text) { return text + std::string(260 - text.size(), '\0'); };
    return std::string(2, '\0') + LittleEndian64(size) + field(folder) + field(name) + url + '\0';
}

TEST_F(LocalEngineTest, FileNamesLeavingTheirFolderAreRefusedAndMalformedRequestsClose) {
    Serve("/a/evil.bin", 100);
    const std::string url = server_.url("/a/evil.bin");
    const fs::path home = test_support::currentHome().root();
    auto engine = StartEngine();
    RawEngineClient raw(engine->port());
    const std::string body =
        LittleEndian32(kJob) + LittleEndian32(4) + "Falmire" + std::string(26, '\0') +
        WholeJobFile(folder_, "../evil.bin", url) + WholeJobFile(folder_ + "../", "evil.bin", url) +
        WholeJobFile("Download/", "evil.bin", url) + WholeJobFile(folder_, "sub/evil.bin", url);
    ASSERT_TRUE(raw.connection().send(RawEngineClient::Frame(0x102, 14, body)));

    nwCDNJobStarted started;
    auto frame = raw.NextFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->first, CDNLC_JOB_STARTED);
    ASSERT_TRUE(nwDecodeJobStarted(reinterpret_cast<const std::uint8_t*>(frame->second.data()),
                                   static_cast<std::uint32_t>(frame->second.size()), started));
    frame = raw.NextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, CDNLC_JOB_PROGRESS); // the last one, as the job ends
    frame = raw.NextFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->first, CDNLC_JOB_COMPLETED);
    nwCDNJobCompleted completed;
    ASSERT_TRUE(nwDecodeJobCompleted(reinterpret_cast<const std::uint8_t*>(frame->second.data()),
                                     static_cast<std::uint32_t>(frame->second.size()), completed));
    EXPECT_EQ(completed.filesDone, 0u);
    EXPECT_EQ(completed.filesFailed, 4u);
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(home / "Download/evil.bin"));

    // A job whose file count is larger than its body holds: the connection closes.
    ASSERT_TRUE(raw.connection().send(
        RawEngineClient::Frame(0x102, 14, LittleEndian32(8) + LittleEndian32(1000) + std::string(33, '\0'))));
    EXPECT_TRUE(raw.connection().waitForEnd());
}

// Connects to the engine as another user and sends it `request`: what a forked child does after it dropped
// to that user. Only calls that are safe after a fork in a program with threads. The exit status: 0 when
// the connection ended without a byte from the engine, 1 when the engine answered, 2 when it stayed open
// for 10 seconds, 3 when the child could not become the user or connect.
[[noreturn]] void SendAsOtherUser(const passwd& user, std::uint16_t port, const std::string& request) {
    if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) {
        _exit(3);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        _exit(3);
    }
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd polled{fd, POLLIN, 0};
    if (poll(&polled, 1, 10000) != 1) {
        _exit(2);
    }
    char byte = 0;
    _exit(recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
}

// The engine writes files as the user it runs as: a process of another user (a child that dropped to
// "nobody") is closed before the engine reads a byte of its job, while the owner's own client is served.
TEST_F(LocalEngineTest, AnotherUsersConnectionIsClosedUnreadWhileTheOwnersClientWorks) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody to connect as another user";
    }
    const passwd user = *nobody;
    const std::string body = Serve("/a/file.bin", 1000);
    Serve("/a/other.bin", 1000);
    auto engine = StartEngine();
    const std::string job =
        RawEngineClient::Frame(0x102, 14,
                               LittleEndian32(kJob) + LittleEndian32(1) + "Falmire" + std::string(26, '\0') +
                                   WholeJobFile(folder_, "other.bin", server_.url("/a/other.bin")));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SendAsOtherUser(user, engine->port(), job);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not closed unread";

    auto client = Connect(*engine);
    client->SendJob(kJob, {File("file.bin", server_.url("/a/file.bin"), 1000)});
    ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr(" 1 done=1 failed=0")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "file.bin") == body);
    EXPECT_EQ(server_.requestCount("/a/other.bin"), 0u);
    EXPECT_FALSE(fs::exists(folder_ + "other.bin"));
}

// The engine writes only where the job says: never through a link that another user could have put in the
// folder path (in a folder that others can write), nor through a link in the file's own place, and nothing
// is made through such a link. A link of the user's own in a folder that nobody else writes is part of the
// path the user chose, and is followed.
TEST_F(LocalEngineTest, LinksThatAnotherUserCouldHavePlantedOrInTheFilesPlaceAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a link of another user";
    }
    const std::string body = Serve("/a/file.bin", 1000);
    const fs::path elsewhere = test_support::currentHome().root() / "elsewhere";
    const fs::path chosen = test_support::currentHome().root() / "chosen";
    WriteFile(elsewhere / "victim.bin", "keep");
    fs::create_directories(chosen);
    fs::create_directories(folder_ + "open");
    fs::permissions(folder_ + "open", fs::perms::all);
    fs::create_directory_symlink(elsewhere, folder_ + "open/linked");
    ASSERT_EQ(lchown((folder_ + "open/linked").c_str(), 65534, 65534), 0);
    fs::create_directory_symlink(chosen, folder_ + "mine");
    fs::create_symlink(elsewhere / "victim.bin", folder_ + "file-link.bin");
    const std::string url = server_.url("/a/file.bin");
    auto engine = StartEngine();
    auto client = Connect(*engine);
    client->SendJob(kJob, {{folder_ + "open/linked/", "file.bin", url, 1000},
                           {folder_ + "open/linked/deeper/", "file.bin", url, 1000},
                           File("file-link.bin", url, 1000),
                           File("file.bin", url, 1000),
                           {folder_ + "mine/", "file.bin", url, 1000}});

    ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr(" 5 done=2 failed=3")));
    EXPECT_THAT(
        client->listener.CallsStartingWith("file"),
        UnorderedElementsAre(HasSubstr(folder_ + "file.bin "), HasSubstr(folder_ + "mine/file.bin ")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "file.bin") == body);
    EXPECT_TRUE(test_support::ReadFileBytes(chosen / "file.bin") == body);
    EXPECT_EQ(test_support::ReadFileBytes(elsewhere / "victim.bin"), "keep");
    EXPECT_FALSE(fs::exists(elsewhere / "file.bin"));
    EXPECT_FALSE(fs::exists(elsewhere / "deeper"));
    EXPECT_EQ(server_.requestCount("/a/file.bin"), 2u);
}

// aria2 would follow a redirect to ftp or sftp: such a hop fails the mirror, and nothing connects to the
// port it names. An http redirect is still followed.
TEST_F(LocalEngineTest, RedirectsToOtherSchemesFailTheMirrorWithoutConnecting) {
    test_support::ScriptedTcpPeer held(
        [](test_support::PeerConnection& connection) { connection.waitForEnd(); });
    const std::string target = "127.0.0.1:" + std::to_string(held.port()) + "/file.bin";
    server_.setFault("/a/ftp.bin", HttpFault{.status = 302, .location = "ftp://" + target});
    server_.setFault("/a/sftp.bin", HttpFault{.status = 302, .location = "sftp://" + target});
    server_.setFault("/a/http.bin", HttpFault{.status = 302, .location = "/a/file.bin"});
    const std::string body = Serve("/a/file.bin", 1000);
    auto engine = StartEngine();
    auto client = Connect(*engine);
    client->SendJob(kJob,
                    {File("ftp.bin", server_.url("/a/ftp.bin")), File("sftp.bin", server_.url("/a/sftp.bin")),
                     File("http.bin", server_.url("/a/http.bin"))});

    ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr(" 3 done=1 failed=2")));
    EXPECT_THAT(client->listener.CallsStartingWith("file"), ElementsAre(HasSubstr(folder_ + "http.bin ")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "http.bin") == body);
    EXPECT_GE(server_.requestCount("/a/ftp.bin"), 1u);
    EXPECT_GE(server_.requestCount("/a/sftp.bin"), 1u);
    EXPECT_EQ(held.connectionCount(), 0u);
}

// The engine the library installs and starts has no test mode: the setting in its environment is not
// read, and it knows no --test option. Only the test build scripts its failures.
TEST_F(LocalEngineTest, OnlyTheTestBuildHasATestMode) {
    Serve("/a/file.bin", 1000);
    {
        LocalEngineProcess engine(LOCAL_ENGINE_PATH, {0, std::chrono::seconds(60), "fail-job=scripted", {}});
        ASSERT_TRUE(engine.WaitUntilReady());
        auto client = Connect(engine);
        client->SendJob(kJob, {File("file.bin", server_.url("/a/file.bin"), 1000)});
        ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr(" 1 done=1 failed=0")));
        EXPECT_THAT(client->listener.CallsStartingWith("failed"), IsEmpty());
    }

    LocalEngineProcess withOption(LOCAL_ENGINE_PATH,
                                  {0, std::chrono::seconds(60), "", {"--test=fail-job=x"}});
    EXPECT_FALSE(withOption.WaitUntilReady());
    EXPECT_THAT(withOption.WaitForExit(), Optional(2));

    LocalEngineProcess testBuild(LOCAL_TEST_MODE_ENGINE_PATH,
                                 {0, std::chrono::seconds(60), "", {"--test=fail-job=scripted"}});
    ASSERT_TRUE(testBuild.WaitUntilReady());
    auto scripted = Connect(testBuild);
    scripted->SendJob(kJob, {File("file.bin", server_.url("/a/file.bin"), 1000)});
    EXPECT_THAT(scripted->WaitFor("failed"), Optional(HasSubstr(" scripted")));
}

TEST_F(LocalEngineTest, DiskFullIsTheJobsErrorAndTheJobHoldsUntilStopped) {
    Serve("/a/file.bin", 1000);
    auto engine = StartEngine("disk-full");
    auto client = Connect(*engine);
    client->SendJob(kJob, {File("file.bin", server_.url("/a/file.bin"), 1000)});
    const std::uint32_t engineJobId = client->EngineJobIdOf(kJob);
    EXPECT_THAT(client->WaitFor("error"),
                Optional("error " + std::to_string(kJob) + " " + std::to_string(engineJobId) +
                         " type=1 not enough disk space"));
    client->WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
    EXPECT_THAT(client->WaitFor("status"), Optional(std::string("status 1")));
    client->SendStop(kJob, engineJobId);
    client->WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
    EXPECT_THAT(client->WaitFor("status", 2), Optional(std::string("status 0")));
    EXPECT_THAT(client->listener.CallsStartingWith("completed"), IsEmpty());
    EXPECT_EQ(server_.requestCount(), 0u);
}

// Asked before it downloads; "no" starts the partial file over, and an answer for all stands for the
// jobs that follow. Starting over takes nothing from a file that no download replaced: a file of the job
// whose download fails keeps its bytes.
TEST_F(LocalEngineTest, ResumeQuestionWaitsForItsAnswer) {
    const std::string body = Serve("/a/file.bin", 400000);
    const std::string next = Serve("/a/next.bin", 1000);
    server_.setFault("/a/gone.txt", HttpFault{.status = 404, .body = "no"});
    WriteFile(folder_ + "file.bin", std::string(100000, 'x')); // not the server's bytes: must not be kept
    WriteFile(folder_ + "gone.txt", "the user's own words");
    auto engine = StartEngine("resume-query");
    auto client = Connect(*engine);
    client->SendJob(kJob, {File("file.bin", server_.url("/a/file.bin"), 400000),
                           File("gone.txt", server_.url("/a/gone.txt"))});
    const std::uint32_t engineJobId = client->EngineJobIdOf(kJob);
    ASSERT_THAT(client->WaitFor("resume"), Optional("resume " + std::to_string(kJob)));
    EXPECT_EQ(server_.requestCount(), 0u);

    client->SendResumeReply(kJob, engineJobId, false, true);
    ASSERT_THAT(client->WaitFor("completed"), Optional(HasSubstr("done=1 failed=1")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "file.bin") == body);
    EXPECT_EQ(test_support::ReadFileBytes(folder_ + "gone.txt"), "the user's own words");

    client->SendJob(kJob + 1, {File("next.bin", server_.url("/a/next.bin"), 1000)});
    ASSERT_THAT(client->WaitFor("completed", 2), Optional(HasSubstr("done=1 failed=0")));
    EXPECT_EQ(client->listener.CallsStartingWith("resume").size(), 1u);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "next.bin") == next);
}

TEST_F(LocalEngineTest, ScriptedFailuresReachTheClient) {
    Serve("/a/file.bin", 1000);
    const struct {
        const char* script;
        std::string expected; // the last call the client hears
    } cases[] = {
        {"fail-job=no server answered", "failed " + std::to_string(kJob) + " "},
        {"unknown-message", "closed"},
        {"network-blip", "network-restored"},
        {"close-after-ms=200", "closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto engine = StartEngine(c.script);
        auto client = Connect(*engine);
        client->SendJob(kJob, {File("file.bin", server_.url("/a/file.bin"), 1000)});
        ASSERT_TRUE(client->WaitFor(c.expected));
        if (std::string(c.script).starts_with("fail-job")) {
            const std::uint32_t engineJobId = client->EngineJobIdOf(kJob);
            EXPECT_THAT(client->WaitFor("failed"),
                        Optional("failed " + std::to_string(kJob) + " " + std::to_string(engineJobId) +
                                 " no server answered"));
            EXPECT_THAT(client->listener.CallsStartingWith("completed"), IsEmpty());
        }
    }
}

TEST_F(LocalEngineTest, SplitJobsRunAndAddedAgainKeepTheirEngineJobId) {
    const std::string body = Serve("/a/file.bin", 1000);
    auto engine = StartEngine();
    auto client = Connect(*engine);
    const std::vector<EngineJobFile> files = {File("file.bin", server_.url("/a/file.bin"), 1000)};
    client->SendJob(kJob, files, true);
    ASSERT_TRUE(client->WaitFor("completed"));
    const std::uint32_t first = client->EngineJobIdOf(kJob);
    client->SendJob(kJob, files, true);
    client->SendJob(kJob + 1, files);
    ASSERT_TRUE(client->WaitFor("completed", 3));
    const std::vector<std::string> started = client->listener.CallsStartingWith("started");
    ASSERT_EQ(started.size(), 3u);
    EXPECT_THAT(started[1], HasSubstr(std::to_string(kJob) + " " + std::to_string(first) + " "));
    EXPECT_THAT(started[2], testing::Not(HasSubstr(" " + std::to_string(first) + " ")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "file.bin") == body);
}

// Two clients that number their jobs alike each keep their own: a client neither sees nor stops nor
// replaces the other's job of the same id. The second client speaks in frames written here.
TEST_F(LocalEngineTest, JobsBelongToTheClientThatAddedThem) {
    const std::string held = Serve("/a/held.bin", 200000);
    server_.setFault("/a/held.bin", HttpFault{.stallAfterBytes = 1000});
    const std::string other = Serve("/a/other.bin", 3000);
    auto engine = StartEngine();
    auto first = Connect(*engine);
    first->SendJob(kJob, {File("held.bin", server_.url("/a/held.bin"), 200000)});
    const std::uint32_t firstEngineJobId = first->EngineJobIdOf(kJob);
    ASSERT_TRUE(server_.waitForRequests("/a/held.bin", 1));

    RawEngineClient second(engine->port());
    const std::string job = LittleEndian32(kJob) + LittleEndian32(1) + "Falmire" + std::string(26, '\0') +
                            WholeJobFile(folder_, "other.bin", server_.url("/a/other.bin"), other.size());
    ASSERT_TRUE(second.connection().send(RawEngineClient::Frame(0x102, 14, job)));
    std::vector<std::uint16_t> heard;
    std::optional<std::uint32_t> secondEngineJobId;
    for (auto frame = second.NextFrame(); frame; frame = second.NextFrame()) {
        heard.push_back(frame->first);
        nwCDNJobStarted started;
        if (frame->first == CDNLC_JOB_STARTED &&
            nwDecodeJobStarted(reinterpret_cast<const std::uint8_t*>(frame->second.data()),
                               static_cast<std::uint32_t>(frame->second.size()), started)) {
            secondEngineJobId = started.engineJobId;
        }
        if (frame->first == CDNLC_JOB_COMPLETED) {
            break;
        }
    }
    EXPECT_THAT(heard, testing::Contains(CDNLC_FILE_COMPLETED));
    EXPECT_EQ(heard.back(), CDNLC_JOB_COMPLETED);
    EXPECT_NE(secondEngineJobId, firstEngineJobId);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "other.bin") == other);

    // Its stop of the same job id, even with the first client's engine job id, reaches nothing of the
    // first client's; its status counts only its own jobs.
    const auto stop = nwStopJobBody({kJob, firstEngineJobId});
    ASSERT_TRUE(second.connection().send(
        RawEngineClient::Frame(0x100, CDNLC_STOP_JOB, std::string(stop.begin(), stop.end()))));
    ASSERT_TRUE(second.connection().send(RawEngineClient::Frame(0x100, CDNLC_ENGINE_STATUS, "")));
    const auto status = second.NextFrame();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first, CDNLC_ENGINE_STATUS);
    EXPECT_EQ(status->second.substr(0, 2), std::string(2, '\0'));
    first->WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
    EXPECT_THAT(first->WaitFor("status"), Optional(std::string("status 1")));

    server_.release("/a/held.bin");
    ASSERT_THAT(first->WaitFor("completed"), Optional(HasSubstr("done=1 failed=0")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "held.bin") == held);
    EXPECT_THAT(first->listener.CallsStartingWith("file"), ElementsAre(HasSubstr(folder_ + "held.bin ")));
}

// Jobs that end are freed: a long run of jobs leaves the engine's memory where it was after the first ones.
// Each job holds 160 KiB of URL lists (a long entry of another scheme, which the engine keeps with the job
// but never fetches); its files are on disk after the first job, so that the run costs no downloads.
TEST_F(LocalEngineTest, MemoryStaysFlatOverALongRunOfJobs) {
    Serve("/a/small.bin", 2000);
    const std::string urls = server_.url("/a/small.bin") + "|ftp://" + std::string(16 * 1024, 'x');
    auto engine = StartEngine();
    auto client = Connect(*engine);
    const auto runJobs = [&](std::uint32_t from, std::uint32_t count) {
        for (std::uint32_t job = from; job < from + count; ++job) {
            std::vector<EngineJobFile> files;
            for (int i = 0; i < 10; ++i) {
                files.push_back(File("small-" + std::to_string(i) + ".bin", urls, 2000));
            }
            client->SendJob(job, files);
            if (!client->WaitFor("completed", job)) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(runJobs(1, 20));
    const std::uint64_t afterFirstKib = test_support::StatusKib(engine->pid(), "VmRSS");
    ASSERT_TRUE(runJobs(21, 200));
    const std::uint64_t afterAllKib = test_support::StatusKib(engine->pid(), "VmRSS");
    // Kept, the 200 jobs would hold over 30 MiB. (AddressSanitizer keeps freed memory aside for a while.)
    if (!test_support::kAddressSanitizerBuild) {
        EXPECT_LT(afterAllKib, afterFirstKib + 8 * 1024) << afterFirstKib << " KiB after 20 jobs";
    }
}

TEST_F(LocalEngineTest, SecondCopyFindsThePortTakenAndExitsQuietly) {
    auto first = StartEngine();
    LocalEngineProcess second(LOCAL_ENGINE_PATH, {first->port(), std::chrono::seconds(60), "", {}});
    EXPECT_FALSE(second.WaitUntilReady());
    EXPECT_THAT(second.WaitForExit(), Optional(0));
    EXPECT_FALSE(first->WaitForExit(std::chrono::milliseconds(0)));
}

TEST_F(LocalEngineTest, ExitsByItselfWithoutAClient) {
    auto lonely = StartEngine("", std::chrono::milliseconds(300));
    EXPECT_THAT(lonely->WaitForExit(), Optional(0));

    // Also once its last client has gone.
    auto engine = StartEngine("", std::chrono::milliseconds(300));
    auto client = Connect(*engine);
    client->Close();
    EXPECT_THAT(engine->WaitForExit(), Optional(0));
}

TEST_F(LocalEngineTest, CarriesItsVersionBlock) {
    std::string version;
    ASSERT_TRUE(GetFileVersionString(LOCAL_ENGINE_PATH, version));
    EXPECT_EQ(version, LOCAL_ENGINE_VERSION);
}

} // namespace
