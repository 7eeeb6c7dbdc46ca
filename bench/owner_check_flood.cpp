// What another user's flood costs the engine's owner check: the engine program (localengine/, or the one
// named by --engine) serves a client of this user, whose status queries are timed, while another user
// (a copy of this program that dropped to "nobody") fills the kernel's socket table with connections in
// time-wait and then connects to the engine port without pause, each connection refused by the owner
// check. Prints the status answer's median and slowest time and the engine's processor time per second of
// wall time, first without the flood, then during it, with the number of TCP sockets the kernel listed.
// A program run by hand (as root, to become another user), not a test.
//
//   owner_check_flood [--engine <path>] [--rows <count>] [--seconds <count>]
//
// --rows: the TCP sockets the kernel lists before the flood connects to the engine (default 50000, nearly
// all in time-wait); --seconds: how long each phase lasts (default 5), with a status query every 20 ms.
// HOME and the XDG folders point into a temporary folder, removed at the end.

#include "bench/probe_options.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "tests/support/engine_client.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The listening ports the flood's connections in time-wait use: each port gives them the whole range of
// ephemeral ports again.
constexpr int kTimeWaitListeners = 4;

// The TCP sockets the kernel lists, of both families.
long KernelTcpRows() {
    long rows = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
            ++rows;
        }
        rows -= rows > 0 ? 1 : 0; // the heading
    }
    return rows;
}

// The processor time the process has used so far (the scheduler's figure, in nanoseconds).
std::chrono::nanoseconds ProcessorTime(int pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long nanoseconds = 0;
    schedstat >> nanoseconds;
    return std::chrono::nanoseconds(nanoseconds);
}

int ConnectTo(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// One connection to one of `listeners` that the server's end closes first: its end stays in time-wait.
void OneTimeWait(const std::vector<int>& listeners, long round) {
    const int listener = listeners[static_cast<std::size_t>(round) % listeners.size()];
    const int client = ConnectTo(PortOf(listener));
    const int server = client >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (server >= 0) {
        close(server);
    }
    if (client >= 0) {
        close(client);
    }
}

// The flood, as the user "nobody": connections in time-wait until the kernel lists `rows` TCP sockets, a
// line on stdout, then connects to the engine port without pause (with more time-wait connections beside
// them, so that the table stays full) until ended by a signal.
[[noreturn]] void Flood(std::uint16_t enginePort, long rows) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0) {
        std::fprintf(stderr, "the flood cannot become the user nobody\n");
        std::_Exit(3);
    }
    std::vector<int> listeners;
    for (int i = 0; i < kTimeWaitListeners; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
            std::_Exit(3);
        }
        listeners.push_back(fd);
    }
    // A connection in time-wait takes the place of an earlier one of the same ends: the table is counted
    // now and then rather than the connections.
    for (long round = 0; KernelTcpRows() < rows;) {
        for (const long end = round + 5000; round < end; ++round) {
            OneTimeWait(listeners, round);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (long round = 0;; ++round) {
        const int fd = ConnectTo(enginePort);
        if (fd >= 0) {
            char byte = 0;
            (void)!recv(fd, &byte, 1, 0); // the engine closes it
            close(fd);
        }
        OneTimeWait(listeners, round);
    }
}

// The flood program: this program again, as "--flood <port> <rows>"; its stdout is read through `out`.
pid_t StartFlood(std::uint16_t enginePort, long rows, int& out) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    std::string self = "/proc/self/exe";
    std::string flag = "--flood";
    std::string port = std::to_string(enginePort);
    std::string count = std::to_string(rows);
    char* argv[] = {self.data(), flag.data(), port.data(), count.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out = pipeFds[0];
    return pid;
}

struct Phase {
    std::chrono::microseconds median{0};
    std::chrono::microseconds slowest{0};
    double processorShare = 0; // of one processor
};

// Times a status query of the client every 20 ms for `seconds`, and the engine's processor time
// meanwhile.
std::optional<Phase> TimeStatusQueries(test_support::EngineClient& client, int enginePid, long seconds) {
    std::vector<std::chrono::microseconds> times;
    std::size_t answered = client.listener.CallsStartingWith("status").size();
    const auto wallStart = Clock::now();
    const std::chrono::nanoseconds processorStart = ProcessorTime(enginePid);
    for (auto next = wallStart; next < wallStart + std::chrono::seconds(seconds); next += 20ms) {
        std::this_thread::sleep_until(next);
        const auto asked = Clock::now();
        client.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
        if (!client.WaitFor("status", ++answered, 60s)) {
            return std::nullopt;
        }
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked));
    }
    const auto wall = Clock::now() - wallStart;
    const auto processor = ProcessorTime(enginePid) - processorStart;
    std::sort(times.begin(), times.end());
    return Phase{times[times.size() / 2], times.back(),
                 std::chrono::duration<double>(processor).count() /
                     std::chrono::duration<double>(wall).count()};
}

void Print(const char* phase, const Phase& figures, long rows) {
    std::printf("%-14s %7ld TCP sockets listed   status answer: median %8.3f ms, slowest %8.3f ms   "
                "engine processor time: %5.1f %%\n",
                phase, rows, figures.median.count() / 1000.0, figures.slowest.count() / 1000.0,
                figures.processorShare * 100);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--flood") {
        Flood(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atol(argv[3]));
    }
    const std::optional<ProbeOptions> options =
        ProbeOptions::Parse(argc, argv, {"--engine", "--rows", "--seconds"});
    const std::optional<long> rows = options ? options->Number("--rows", 50000, 0, 10000000) : std::nullopt;
    const std::optional<long> seconds = options ? options->Number("--seconds", 5, 1, 3600) : std::nullopt;
    if (!rows || !seconds) {
        std::fprintf(stderr, "usage: %s [--engine <path>] [--rows <count>] [--seconds <count>]\n", argv[0]);
        return 2;
    }
    const std::string enginePath = options->Text("--engine", LOCAL_ENGINE_PATH);
    if (geteuid() != 0 || getpwnam("nobody") == nullptr) {
        std::fprintf(stderr, "the flood comes from the user nobody: run this as root\n");
        return 2;
    }
    test_support::TempHome home;
    test_support::LocalEngineProcess engine(enginePath, {0, 600s, {}, {}});
    test_support::EngineClient client;
    if (!engine.WaitUntilReady() || !client.Connect(engine.port())) {
        std::fprintf(stderr, "the engine %s did not serve\n", enginePath.c_str());
        return 1;
    }
    std::printf("engine: %s\n", enginePath.c_str());
    const std::optional<Phase> quiet = TimeStatusQueries(client, engine.pid(), *seconds);
    if (!quiet) {
        std::fprintf(stderr, "no answer to a status query\n");
        return 1;
    }
    Print("without flood", *quiet, KernelTcpRows());

    int floodOut = -1;
    const pid_t flood = StartFlood(engine.port(), *rows, floodOut);
    char ready[16] = {};
    const bool floodReady = flood > 0 && read(floodOut, ready, sizeof ready) > 0;
    close(floodOut);
    std::optional<Phase> flooded;
    long listed = 0;
    if (floodReady) {
        listed = KernelTcpRows();
        flooded = TimeStatusQueries(client, engine.pid(), *seconds);
    }
    if (flood > 0) {
        kill(flood, SIGTERM);
        waitpid(flood, nullptr, 0);
    }
    if (!flooded) {
        std::fprintf(stderr, floodReady ? "no answer to a status query during the flood\n"
                                        : "the flood did not start\n");
        return 1;
    }
    Print("during flood", *flooded, listed);
    return 0;
}
