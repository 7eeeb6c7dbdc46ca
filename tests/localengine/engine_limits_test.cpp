// The engine program's bounds under load: a process of the engine's own user that floods it with
// connections and requests, and an engine that has run out of descriptors. The engine is the real program,
// its memory and processor time read from /proc.

#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "localengine/engine_limits.h"
#include "port/socket.h"
#include "port/tcp_socket_query.h"
#include "tests/support/engine_client.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/scripted_tcp_peer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using test_support::EngineClient;
using test_support::LocalEngineProcess;

// A sanitizer keeps freed memory aside for a while and pads every block (AddressSanitizer), or keeps shadow
// memory beside it (ThreadSanitizer): there the engine's peak says little about what the engine holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakMemoryTellsTheEnginesUse = false;
#else
constexpr bool kPeakMemoryTellsTheEnginesUse = true;
#endif

std::string Bytes(const nwFrame& frame) {
    return std::string(reinterpret_cast<const char*>(frame.Bytes()), frame.Size());
}

// A connection to the engine on a plain socket, for the requests that no library sends the way a flood
// does.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // Sends the bytes, waiting while the engine does not read; false once the connection ended or `stop`
    // was set.
    bool Send(std::string_view bytes, const std::atomic<bool>& stop) {
        while (!bytes.empty() && !stop) {
            const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno == EAGAIN) {
                pollfd polled{fd_, POLLOUT, 0};
                poll(&polled, 1, 50);
            } else if (sent < 0 && errno != EINTR) {
                return false;
            }
        }
        return bytes.empty();
    }

    // Waits until the engine ended the connection (bytes it sent are read and dropped); false when it is
    // still open after `within`.
    bool WaitForEnd(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd polled{fd_, POLLIN, 0};
            if (poll(&polled, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) {
                return false;
            }
            char bytes[4096];
            const ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return true;
            }
        }
    }

    // The end of the server's socket for this connection, as the kernel names it.
    std::optional<port::TcpSocketFacts> ServerEnd(const port::TcpSocketQuery& query) const {
        const std::optional<port::TcpConnectionEnds> ends = port::tcpConnectionEnds(fd_);
        return ends ? query.findConnectionPeer(ends->local, ends->remote) : std::nullopt;
    }

private:
    int fd_;
    bool connected_ = false;
};

// The processor time the process has used so far, user and system.
std::chrono::milliseconds ProcessorTime(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::uint64_t ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoull(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK)));
}

// The lowest descriptor number that the process does not use.
int LowestFreeDescriptor(int pid) {
    std::set<int> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        used.insert(std::stoi(entry.path().filename().string()));
    }
    int free = 0;
    while (used.contains(free)) {
        ++free;
    }
    return free;
}

// A split job announcing `fileCount` files, then files with URL lists of the longest length the library
// sends, as long as the engine takes them: the engine ends the connection once its files pass what it
// lets split jobs hold.
void SendLargestSplitJob(RawConnection& connection, std::uint32_t fileCount, const std::atomic<bool>& stop) {
    const auto begin = nwAddJobBeginBody(9, fileCount, "Flood");
    if (!connection.Send(Bytes(nwEncodeCopiedRequest(CDNLC_ADD_JOB_BEGIN, begin.data(), begin.size())),
                         stop)) {
        return;
    }
    const std::string urls = "http://127.0.0.1:9/" + std::string(CDNLC_MAX_URL_LIST - 19, 'u');
    nwCDNJobFile file;
    file.jobId = 9;
    std::strcpy(file.folder, "/nonexistent/flood/");
    std::strcpy(file.fileName, "file.bin");
    file.urlList = urls.c_str();
    for (std::uint32_t index = 0; index < fileCount; ++index) {
        file.fileIndex = index;
        if (!connection.Send(Bytes(*nwEncodeAddJobFile(file)), stop)) {
            return;
        }
    }
}

// Threads that flood the engine until the object goes.
class Flood {
public:
    ~Flood() { Stop(); }

    template <class Work> void Add(Work work) {
        threads_.emplace_back([this, work] {
            while (!stop_) {
                work(stop_);
            }
        });
    }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }
    const std::atomic<bool>& stopping() const { return stop_; }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// How long the library's client waits for one answer while the engine is flooded: tens of times the
// slowest answer seen under a sanitizer on a loaded machine (about a second), so that only an engine that
// stops answering fails. How fast it answers is a figure of the benchmark (bench/engine_answer_bench).
constexpr std::chrono::seconds kFloodedAnswerWait{60};

// Status queries of the library's client, one after the other, until `enough` holds (at least 20); each
// must be answered.
template <class Enough> void RoundTrips(EngineClient& library, Enough enough) {
    std::size_t answered = library.listener.CallsStartingWith("status").size();
    for (std::size_t trips = 0; trips < 20 || !enough(); ++trips) {
        if (trips == 100000) {
            ADD_FAILURE() << "the flood did not get going";
            break;
        }
        library.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
        if (!library.WaitFor("status", ++answered, kFloodedAnswerWait)) {
            ADD_FAILURE() << "no answer to a status query";
            break;
        }
    }
}

std::string StatusQueries(int count) {
    std::string queries;
    for (int n = 0; n < count; ++n) {
        queries += Bytes(nwEncodeCopiedRequest(CDNLC_ENGINE_STATUS, nullptr, 0));
    }
    return queries;
}

// A client of the engine's own user floods it, first with connections: more than the engine serves at
// once, and connects without pause; then with messages: the largest split job again and again, status
// queries without pause whose answers it never reads, frames left half sent on idle connections, a split
// job that announces 2^32 - 1 files. Meanwhile the library's own client gets every answer, and the
// engine's memory stays bounded.
TEST(EngineLimits, AFloodLeavesTheEngineAnsweringTheLibraryWithItsMemoryBounded) {
    LocalEngineProcess engine(LOCAL_ENGINE_PATH, {});
    ASSERT_TRUE(engine.WaitUntilReady());
    EngineClient library;
    ASSERT_TRUE(library.Connect(engine.port()));
    const std::uint64_t startKib = test_support::StatusKib(engine.pid(), "VmRSS");
    const std::atomic<bool> never{false};

    // Connections: those beyond the engine's limit are closed at once.
    {
        std::vector<std::unique_ptr<RawConnection>> held;
        for (std::size_t i = 0; i < kMaxEngineClients + 8; ++i) {
            held.push_back(std::make_unique<RawConnection>(engine.port()));
        }
        const auto closed = [&held] {
            return std::count_if(held.begin(), held.end(),
                                 [](const auto& connection) { return connection->WaitForEnd(0ms); });
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (closed() < 9 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(closed(), 9) << "the library's connection and " << kMaxEngineClients - 1
                               << " more are served";
        std::atomic<int> connects{0};
        Flood storm;
        storm.Add([&](const std::atomic<bool>&) {
            RawConnection connection(engine.port());
            ++connects;
        });
        RoundTrips(library, [&] { return connects >= 50; });
    }

    // Messages.
    std::atomic<int> splitJobsRefused{0};
    Flood flood;
    flood.Add([&](const std::atomic<bool>& stop) {
        RawConnection connection(engine.port());
        SendLargestSplitJob(connection, CDNLC_MAX_JOB_FILES, stop);
        splitJobsRefused += connection.WaitForEnd(0ms) ? 1 : 0;
    });
    const std::string queries = StatusQueries(4096);
    for (int i = 0; i < 4; ++i) {
        flood.Add([&](const std::atomic<bool>& stop) {
            RawConnection connection(engine.port());
            while (connection.Send(queries, stop)) {
            }
        });
    }
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(engine.port()));
        const std::uint32_t length = 200 * 1024;
        const std::string head = test_support::LittleEndian16(NW_GROUP_LOCAL_ENGINE) +
                                 test_support::LittleEndian16(CDNLC_ADD_JOB_FILE) + std::string(6, '\0') +
                                 test_support::LittleEndian32(length);
        EXPECT_TRUE(idle.back()->Send(head + std::string(length / 2, 'x'), never));
    }
    RawConnection hugeCount(engine.port());
    SendLargestSplitJob(hugeCount, 0xFFFFFFFF, never);
    EXPECT_TRUE(hugeCount.WaitForEnd(10s)) << "a split job of 2^32 - 1 files was taken";

    RoundTrips(library, [&] { return splitJobsRefused >= 3; });
    flood.Stop();
    // The engine's peak: what it held at the start, the bytes that split jobs may hold while they are
    // received (128 MiB), and generous room for the buffers of the connections it serves.
    const std::uint64_t peakKib = test_support::StatusKib(engine.pid(), "VmHWM");
    if (kPeakMemoryTellsTheEnginesUse) {
        EXPECT_LT(peakKib, startKib + 256 * 1024) << "started at " << startKib << " KiB";
    }
    EXPECT_THAT(library.listener.CallsStartingWith("closed"), testing::IsEmpty());
}

// At the descriptor limit the engine waits before it tries to accept again, rather than trying again at
// once while the waiting connection keeps the listening socket readable: its processor time stays low
// while a connection waits, and the connection is taken once a descriptor is free. (The test build's
// close-after-ms frees the descriptors after a while.)
TEST(EngineLimits, AtTheDescriptorLimitTheEngineWaitsInsteadOfSpinning) {
    LocalEngineProcess engine(LOCAL_TEST_MODE_ENGINE_PATH, {0, 60s, "close-after-ms=3000", {}});
    ASSERT_TRUE(engine.WaitUntilReady());
    EngineClient library;
    ASSERT_TRUE(library.Connect(engine.port()));
    // Measured from here to the script's close of this connection, which comes whatever the steps between
    // cost on a busy machine (a window begun after them could find the close already past).
    const auto wallStart = std::chrono::steady_clock::now();
    const std::chrono::milliseconds processorStart = ProcessorTime(engine.pid());

    // One more descriptor for a connection, then none.
    const rlimit limit{static_cast<rlim_t>(LowestFreeDescriptor(engine.pid()) + 1),
                       static_cast<rlim_t>(LowestFreeDescriptor(engine.pid()) + 1)};
    ASSERT_EQ(prlimit(engine.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    RawConnection taken(engine.port());
    RawConnection waiting(engine.port());
    ASSERT_TRUE(taken.connected() && waiting.connected());
    const port::TcpSocketQuery query;
    const auto accepted = [&query](const RawConnection& connection) {
        const std::optional<port::TcpSocketFacts> end = connection.ServerEnd(query);
        return end && end->inode != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepted(taken) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(accepted(taken));

    ASSERT_TRUE(library.WaitFor("closed", 1, 10s)); // the script closes it, a few seconds after its accept
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallStart);
    const std::chrono::milliseconds processor = ProcessorTime(engine.pid()) - processorStart;
    EXPECT_LT(processor * 4, wall) << processor.count() << " ms of processor time in " << wall.count()
                                   << " ms";

    // Closing the library's connection freed a descriptor: the waiting connection is taken.
    const auto acceptDeadline = std::chrono::steady_clock::now() + 10s;
    while (!accepted(waiting) && std::chrono::steady_clock::now() < acceptDeadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(accepted(waiting));
}

} // namespace
