// A download of one file in a process of its own, as a second library process of the user runs one, for the
// tests that download a file from two processes at once:
//   plain <folder> <name> <url> <size> <known size>
//       over the plain road: the file <name> of <folder> from <url>, with the size the job gives (<size>,
//       -1: none) and the one its size check found (<known size>);
//   engine <port> <folder> <name> <url> <size>
//       as a job of the engine listening on 127.0.0.1:<port>, over a connection of this process, with the
//       size the job gives.
// It writes 'd' on descriptor 3 when the file is reported complete. SIGTERM stops the download as a stopped
// job does (the plain road's session is deleted; the engine is sent the job's stop and has taken it once it
// answers a status query after it). The program exits once the download has ended or stopped, with status
// 0; 1 when the engine cannot be reached, 2 when the arguments are wrong.
#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/engine/plain_http/platform_session.h"
#include "port/unique_fd.h"
#include "tests/support/engine_client.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kReportFd = 3;
constexpr std::uint32_t kJobId = 1;
// How often the engine road looks for its client's news and for a stop.
constexpr int kLookEveryMs = 5;

void ReportFileDone() {
    const char done = 'd';
    [[maybe_unused]] const ssize_t ignored = write(kReportFd, &done, 1);
}

// Hands the plain-road session's reports on: the file's completion to the test, the session's end to main.
class ReportsOnward : public IPlatFormSessionEventListener {
public:
    explicit ReportsOnward(int endedFd) : endedFd_(endedFd) {}

    void OnPlatFormSessionCompleted(void*) override { Ended(); }
    void OnPlatFormSessionFail(void*, const char*) override { Ended(); }
    void OnPlatFormFileCompleted(void*, const JobFileEntry*) override { ReportFileDone(); }
    void OnPlatFormSessionProgress(void*) override {}
    void OnPlatFormFileOpened(const char*, void*) override {}
    void OnPlatFormSessionError(void*, std::uint32_t, const char*) override {}

private:
    void Ended() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = write(endedFd_, &one, sizeof one);
    }

    int endedFd_;
};

int DownloadOverThePlainRoad(char** arguments, int stopFd) {
    const port::UniqueFd endedFd(eventfd(0, EFD_CLOEXEC));
    std::vector<std::unique_ptr<JobFileEntry>> files;
    files.push_back(std::make_unique<JobFileEntry>());
    files[0]->folder = arguments[0];
    files[0]->fileName = arguments[1];
    files[0]->urlList = arguments[2];
    files[0]->size = std::strtoll(arguments[3], nullptr, 10);
    ReportsOnward listener(endedFd.get());
    CPlatformSession session(&listener, nullptr);
    session.Start(files, {std::strtoll(arguments[4], nullptr, 10)});
    pollfd waits[] = {{stopFd, POLLIN, 0}, {endedFd.get(), POLLIN, 0}};
    while (poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    return 0;
}

bool Heard(test_support::EngineClient& client, const std::string& prefix, std::size_t occurrence = 1) {
    return client.WaitFor(prefix, occurrence, std::chrono::milliseconds(0)).has_value();
}

// What the engine says that begins with `prefix` (its `occurrence`-th time); nothing once the connection
// closed first, or after the client's wait.
std::optional<std::string> HearUnlessClosed(test_support::EngineClient& client, const std::string& prefix,
                                            std::size_t occurrence = 1) {
    const auto until = std::chrono::steady_clock::now() + test_support::EngineClient::kWait;
    while (!Heard(client, "closed") && std::chrono::steady_clock::now() < until) {
        if (std::optional<std::string> line =
                client.WaitFor(prefix, occurrence, std::chrono::milliseconds(kLookEveryMs))) {
            return line;
        }
    }
    return std::nullopt;
}

int DownloadOverTheEngine(char** arguments, int stopFd) {
    test_support::EngineClient client;
    if (!client.Connect(static_cast<std::uint16_t>(std::strtoul(arguments[0], nullptr, 10)))) {
        return 1;
    }
    client.SendJob(kJobId,
                   {{arguments[1], arguments[2], arguments[3], std::strtoll(arguments[4], nullptr, 10)}});
    const std::string job = std::to_string(kJobId) + " ";
    bool reported = false;
    for (pollfd stop{stopFd, POLLIN, 0}; poll(&stop, 1, kLookEveryMs) <= 0;) {
        if (!reported && Heard(client, "file " + job)) {
            ReportFileDone();
            reported = true;
        }
        if (Heard(client, "completed " + job) || Heard(client, "error " + job) ||
            Heard(client, "failed " + job) || Heard(client, "closed")) {
            return 0;
        }
    }
    const std::string startedPrefix = "started " + job;
    const std::optional<std::string> started = HearUnlessClosed(client, startedPrefix);
    if (!started) {
        return 0;
    }
    client.SendStop(kJobId, static_cast<std::uint32_t>(
                                std::strtoul(started->c_str() + startedPrefix.size(), nullptr, 10)));
    // The engine has taken the stop once it answers what comes after it.
    const std::size_t statuses = client.listener.CallsStartingWith("status").size();
    client.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
    HearUnlessClosed(client, "status", statuses + 1);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool plain = argc == 7 && std::strcmp(argv[1], "plain") == 0;
    const bool engine = argc == 7 && std::strcmp(argv[1], "engine") == 0;
    if (!plain && !engine) {
        std::fprintf(stderr,
                     "usage: %s plain <folder> <name> <url> <size> <known size>\n"
                     "       %s engine <port> <folder> <name> <url> <size>\n",
                     argv[0], argv[0]);
        return 2;
    }
    // SIGTERM comes as a readable descriptor to this thread; the threads started later inherit the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const port::UniqueFd stopFd(signalfd(-1, &stop, SFD_CLOEXEC));
    return plain ? DownloadOverThePlainRoad(argv + 2, stopFd.get())
                 : DownloadOverTheEngine(argv + 2, stopFd.get());
}
