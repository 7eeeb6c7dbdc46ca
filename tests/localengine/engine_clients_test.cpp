// What the engine program holds for the clients of its own user and whom it serves: a client on an IPv6
// socket, connections that sit idle while the engine serves as many as it may, and large jobs that a client
// stops. The engine is the real program, its memory read from /proc.

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "localengine/client_give_way.h"
#include "localengine/engine_limits.h"
#include "port/tcp_socket_query.h"
#include "tests/support/engine_client.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/raw_engine_connection.h"
#include "tests/support/scripted_tcp_peer.h"
#include "tests/support/temp_home.h"

#include <chrono>
#include <gmock/gmock.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::EngineClient;
using test_support::LocalEngineProcess;
using test_support::PeerConnection;
using testing::HasSubstr;
using testing::Optional;

// A sanitizer keeps freed memory aside for a while and pads every block (AddressSanitizer), or keeps shadow
// memory beside it (ThreadSanitizer): there the engine's resident memory says little about what it holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTellsTheEnginesUse = false;
#else
constexpr bool kResidentMemoryTellsTheEnginesUse = true;
#endif

constexpr std::uint64_t kMiB = 1024 * 1024;

// Waits until the engine has accepted the connection `fd`: the server's end of it is held by a process.
bool Accepted(int fd) {
    const port::TcpSocketQuery query;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<port::TcpConnectionEnds> ends = port::tcpConnectionEnds(fd);
        const std::optional<port::TcpSocketFacts> server =
            ends ? query.findConnectionPeer(ends->local, ends->remote) : std::nullopt;
        if (server && server->inode != 0) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Which connection gives way: of those that run no job and have sent no whole frame for the setting's
// while, the one idle longest.
TEST(ClientGivingWay, TheConnectionIdleLongestThatRunsNoJob) {
    const auto now = std::chrono::steady_clock::time_point() + 1h;
    const auto idleFor = [now](std::chrono::milliseconds idle) { return now - idle; };
    struct Case {
        const char* what;
        std::vector<ClientActivity> clients;
        std::chrono::milliseconds after;
        std::optional<EngineConnection::Id> givesWay;
    };
    const Case cases[] = {
        {"the idlest", {{1, idleFor(3s), false}, {2, idleFor(5s), false}, {3, idleFor(4s), false}}, 2s, 2},
        {"one whose jobs run never", {{1, idleFor(9s), true}, {2, idleFor(3s), false}}, 2s, 2},
        {"none idle long enough", {{1, idleFor(1s), false}, {2, idleFor(1999ms), false}}, 2s, std::nullopt},
        {"idle exactly the while", {{1, idleFor(2s), false}}, 2s, 1},
        {"every one runs jobs", {{1, idleFor(9s), true}, {2, idleFor(8s), true}}, 2s, std::nullopt},
        {"at once, the idlest", {{1, idleFor(0ms), false}, {2, idleFor(1ms), false}}, 0ms, 2},
        {"nobody served", {}, 0ms, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientGivingWay(c.clients, now, c.after), c.givesWay) << c.what;
    }
}

// A client on an IPv6 socket that connects to ::ffff:127.0.0.1 reaches the engine's IPv4 listener: the
// kernel names its owner, this user, and the engine serves it like any other of its user's clients.
TEST(EngineClients, AClientOnAnIpv6SocketIsServed) {
    LocalEngineProcess engine(LOCAL_ENGINE_PATH, {});
    ASSERT_TRUE(engine.WaitUntilReady());
    const std::unique_ptr<PeerConnection> client =
        test_support::ConnectToEngine(engine.port(), AF_INET6, "::ffff:127.0.0.1");
    EXPECT_TRUE(test_support::AskEngineStatus(*client));
}

// The engine serves as many connections as it may, all but one of them idle: a new client (the library)
// gets in, and the connection that has gone longest without a whole frame and runs no job is closed for it.
// One that sent a frame later stays, and so does the oldest, whose job waits for its answer to the resume
// question (the test build asks it). With a longer while than the connections have been idle, nobody gives
// way and the new client is closed at once instead.
TEST(EngineClients, AnIdleConnectionGivesWayToANewClientWhenTheEngineServesAsManyAsItMay) {
    struct Case {
        const char* what;
        const char* giveWayAfter;
        bool newClientServed;
    };
    const Case cases[] = {
        {"at once", "--client-give-way-ms=0", true},
        {"after ten minutes", "--client-give-way-ms=600000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalEngineProcess engine(LOCAL_TEST_MODE_ENGINE_PATH, {0, 60s, "resume-query", {c.giveWayAfter}});
        ASSERT_TRUE(engine.WaitUntilReady());
        // The oldest connection has a job that waits for its answer.
        const std::unique_ptr<PeerConnection> withJob = test_support::ConnectToEngine(engine.port());
        const std::string folder =
            (test_support::currentHome().root() / "Download" / "clients").string() + "/";
        ASSERT_TRUE(withJob->send(test_support::SplitJobFrames(1, 1, folder, "http://127.0.0.1:9/file.bin")));
        ASSERT_TRUE(test_support::WaitForEngineFrame(*withJob, CDNLC_RESUME_QUERY));
        // Then idle ones, up to the limit.
        std::vector<std::unique_ptr<PeerConnection>> idle;
        while (idle.size() + 1 < kMaxEngineClients) {
            const int fd = test_support::ConnectPlainSocket(engine.port());
            idle.push_back(std::make_unique<PeerConnection>(fd));
            ASSERT_TRUE(Accepted(fd)) << idle.size();
        }
        // The first idle one sends a whole frame now: the second is idle longest.
        ASSERT_TRUE(test_support::AskEngineStatus(*idle[0]));

        EngineClient library;
        ASSERT_TRUE(library.Connect(engine.port()));
        library.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
        if (c.newClientServed) {
            EXPECT_TRUE(library.WaitFor("status"));
            EXPECT_TRUE(idle[1]->waitForEnd());
            EXPECT_TRUE(test_support::AskEngineStatus(*idle[0]))
                << "the connection that sent a frame was closed";
            EXPECT_TRUE(test_support::AskEngineStatus(*withJob))
                << "the connection whose job waits was closed";
        } else {
            EXPECT_TRUE(library.WaitFor("closed"));
            EXPECT_TRUE(test_support::AskEngineStatus(*idle[1]));
        }
    }
}

// Split jobs whose files carry the longest URL lists, each stopped once it is added, one after the other
// on one connection: a stopped job keeps none of its files (the client sends them again when it adds the
// job again), so the engine's memory does not grow with the jobs, and what they held is given back. The
// stopped job added again, as the library adds it, runs and completes.
TEST(EngineClients, StoppedSplitJobsHoldNoFilesAndRunAgainWhenAddedAgain) {
    constexpr int kJobs = 6;
    constexpr std::uint64_t kJobBytes = 24 * kMiB;
    test_support::LoopbackHttpServer server;
    const std::string body = test_support::LoopbackHttpServer::generatedBytes(3, 5000);
    server.addContent("/again.bin", body);
    LocalEngineProcess engine(LOCAL_ENGINE_PATH, {});
    ASSERT_TRUE(engine.WaitUntilReady());
    const std::unique_ptr<PeerConnection> client = test_support::ConnectToEngine(engine.port());
    ASSERT_TRUE(test_support::AskEngineStatus(*client));
    const std::uint64_t startKib = test_support::StatusKib(engine.pid(), "VmRSS");

    const std::string folder = (test_support::currentHome().root() / "Download" / "stopped").string() + "/";
    const std::string unused = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/";
    const std::string urls = unused + std::string(CDNLC_MAX_URL_LIST - unused.size(), 'u');
    const auto files = static_cast<std::uint32_t>(kJobBytes / urls.size());
    for (std::uint32_t jobId = 1; jobId <= kJobs; ++jobId) {
        const std::string frames =
            test_support::SplitJobFrames(jobId, files, folder, urls) + test_support::StopJobFrame(jobId);
        ASSERT_TRUE(client->send(frames));
        ASSERT_TRUE(test_support::AskEngineStatus(*client)) << "job " << jobId;
    }
    const std::uint64_t stoppedKib = test_support::StatusKib(engine.pid(), "VmRSS");
    if (kResidentMemoryTellsTheEnginesUse) {
        EXPECT_LT(stoppedKib, startKib + 64 * 1024)
            << "started at " << startKib << " KiB; " << kJobs << " jobs of " << kJobBytes / kMiB << " MiB";
    }

    // The library stops a split job while its file is held back, and adds it again with its whole file list,
    // as it does: the job runs on.
    server.setFault("/again.bin", test_support::HttpFault{.holdBeforeHead = true});
    EngineClient library;
    ASSERT_TRUE(library.Connect(engine.port()));
    const std::vector<test_support::EngineJobFile> again = {
        {folder, "again.bin", server.url("/again.bin"), static_cast<std::int64_t>(body.size())}};
    library.SendJob(7, again, true);
    const std::uint32_t engineJobId = library.EngineJobIdOf(7);
    ASSERT_NE(engineJobId, 0u);
    ASSERT_TRUE(server.waitForInFlight(1));
    library.SendStop(7, engineJobId);
    library.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
    ASSERT_TRUE(library.WaitFor("status"));
    server.clearFault("/again.bin");
    server.release("/again.bin");
    library.SendJob(7, again, true);
    ASSERT_THAT(library.WaitFor("completed"), Optional(HasSubstr(" 1 done=1 failed=0")));
    EXPECT_TRUE(test_support::ReadFileBytes(folder + "again.bin") == body);
}

} // namespace
