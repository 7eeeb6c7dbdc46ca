// How fast the download engine answers the library while other clients of the same user flood it: the
// round trip of the library's status query (sent through the local-engine client layer, answered by the
// engine program) with the engine otherwise idle, while connections come without pause, and while clients
// send status queries without pause and never read the answers. Prints the minimum, median and maximum
// round trip of each set in milliseconds. The engine's flood tests (tests/localengine/engine_limits_test.cpp)
// check that every query is answered; how fast is this figure.
//
// Usage: engine_answer_bench [--queries <n>]   (default 200 per set)

#include "bench/figures.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "tests/support/engine_client.h"
#include "tests/support/local_engine_process.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQueryFloodClients = 4;
constexpr std::chrono::seconds kAnswerWait{60};

// A blocking TCP connection to the engine port; -1 when the connect failed. A send gives up after a tenth
// of a second, so that a flood thread sees its stop flag while the engine does not read.
int ConnectToEngine(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval sendLimit{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Threads that each run one flood step again and again until the object goes.
class FloodThreads {
public:
    FloodThreads(int count, const std::function<void(const std::atomic<bool>& stop)>& step) {
        for (int n = 0; n < count; ++n) {
            threads_.emplace_back([this, step] {
                while (!stop_) {
                    step(stop_);
                }
            });
        }
    }
    ~FloodThreads() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    FloodThreads(const FloodThreads&) = delete;
    FloodThreads& operator=(const FloodThreads&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// `queries` round trips of the library's status query, one after the other, in milliseconds; fewer when
// an answer did not come.
std::vector<double> RoundTrips(test_support::EngineClient& library, int queries) {
    std::vector<double> milliseconds;
    std::size_t answered = library.listener.CallsStartingWith("status").size();
    for (int query = 0; query < queries; ++query) {
        const Clock::time_point asked = Clock::now();
        library.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
        if (!library.WaitFor("status", ++answered, kAnswerWait)) {
            std::fprintf(stderr, "no answer to a status query\n");
            break;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    return milliseconds;
}

void Print(const char* set, const std::vector<double>& milliseconds) {
    const Figures figures = FiguresOf(milliseconds);
    std::printf("%-36s %5zu answers  min %8.3f ms  median %8.3f ms  max %8.3f ms\n", set, milliseconds.size(),
                figures.min, figures.median, figures.max);
}

} // namespace

int main(int argc, char** argv) {
    int queries = 200;
    if (argc == 3 && std::string(argv[1]) == "--queries" && std::atoi(argv[2]) > 0) {
        queries = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: engine_answer_bench [--queries <n>]\n");
        return 2;
    }

    test_support::LocalEngineProcess engine(LOCAL_ENGINE_PATH, {});
    test_support::EngineClient library;
    if (!engine.WaitUntilReady() || !library.Connect(engine.port())) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    const std::uint16_t port = engine.port();

    Print("idle", RoundTrips(library, queries));
    {
        const FloodThreads connects(1, [port](const std::atomic<bool>&) {
            if (const int fd = ConnectToEngine(port); fd >= 0) {
                close(fd);
            }
        });
        Print("while connections come", RoundTrips(library, queries));
    }
    {
        const nwFrame query = nwEncodeCopiedRequest(CDNLC_ENGINE_STATUS, nullptr, 0);
        std::string queriesInARow;
        for (int n = 0; n < 4096; ++n) {
            queriesInARow.append(reinterpret_cast<const char*>(query.Bytes()), query.Size());
        }
        const FloodThreads senders(kQueryFloodClients, [port, &queriesInARow](const std::atomic<bool>& stop) {
            const int fd = ConnectToEngine(port);
            while (
                fd >= 0 && !stop &&
                (send(fd, queriesInARow.data(), queriesInARow.size(), MSG_NOSIGNAL) > 0 || errno == EAGAIN)) {
            }
            if (fd >= 0) {
                close(fd);
            }
        });
        Print("while clients send unread queries", RoundTrips(library, queries));
    }
    return 0;
}
