#include "port/spawned_process.h"

#include "port/clock.h"
#include "port/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace port {

namespace {

// The descriptor number under which a started program finds its ready pipe.
constexpr int kChildReadyFd = 3;

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

std::uint32_t systemErrorFromErrno(int code) {
    switch (code) {
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return kErrorAccessDenied;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
        return kErrorNotEnoughMemory;
    case ETXTBSY:
        return kErrorSharingViolation;
    case ENOEXEC:
    case ELIBBAD:
        return kErrorBadExeFormat;
    default:
        return kErrorGeneralFailure;
    }
}

// The caller's environment with the ready-pipe variable pointing at the child's descriptor.
std::vector<std::string> childEnvironment() {
    const std::string prefix = std::string(kReadyFdVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            entries.emplace_back(*entry);
        }
    }
    entries.push_back(prefix + std::to_string(kChildReadyFd));
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // The child starts with no blocked signals and default signal actions, its ready pipe at
    // kChildReadyFd and no other descriptor above the standard ones.
    bool prepare(int readyWriteFd) {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, readyWriteFd, kChildReadyFd) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, kChildReadyFd + 1) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

// Waits for the child on a thread of its own so that it never stays a zombie, then closes exitNotice:
// the ready wait sees the end of the child there even when a grandchild still holds the ready pipe.
void reapWhenEnded(pid_t pid, UniqueFd exitNotice) {
    std::thread([pid, fd = exitNotice.release()] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(fd);
    }).detach();
}

// Waits until exitNotice shows the end of the child (its reaper closed the other end) or limit passed.
bool waitForExitNotice(int exitNotice, std::chrono::milliseconds limit) {
    const MonotonicClock::time_point deadline = monotonicNow() + limit;
    for (;;) {
        pollfd watched{exitNotice, POLLIN, 0};
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonicNow());
        const int count = poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(remaining.count(), 0)));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count > 0;
    }
}

class SpawnedProcess final : public StartedProcess {
public:
    SpawnedProcess(UniqueFd readyPipe, UniqueFd exitNotice, UniqueFd pidFd)
        : readyPipe_(std::move(readyPipe)), exitNotice_(std::move(exitNotice)), pidFd_(std::move(pidFd)) {}

    void end(std::chrono::milliseconds grace) override {
        // Signals go through the pid descriptor, which names this child even after it was reaped (a signal
        // to a reaped child fails instead of reaching a process that reuses its number).
        if (!pidFd_.valid() || waitForExitNotice(exitNotice_.get(), std::chrono::milliseconds(0))) {
            return;
        }
        pidfd_send_signal(pidFd_.get(), SIGTERM, nullptr, 0);
        if (waitForExitNotice(exitNotice_.get(), grace)) {
            return;
        }
        pidfd_send_signal(pidFd_.get(), SIGKILL, nullptr, 0);
        waitForExitNotice(exitNotice_.get(), std::chrono::milliseconds(INT_MAX));
    }

    ReadyWait waitUntilReady(std::chrono::milliseconds limit) override {
        limit = std::clamp(limit, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX));
        const MonotonicClock::time_point deadline = monotonicNow() + limit;
        for (;;) {
            pollfd watched[2] = {{readyPipe_.get(), POLLIN, 0}, {exitNotice_.get(), POLLIN, 0}};
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonicNow());
            const int count =
                poll(watched, 2, static_cast<int>(std::max<std::int64_t>(remaining.count(), 0)));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return ReadyWait::Failed;
            }
            if (count == 0) {
                return ReadyWait::TimedOut;
            }
            // The ready pipe first: a program that wrote its byte and ended at once was ready.
            if (watched[0].revents != 0) {
                char byte = 0;
                const ssize_t got = read(readyPipe_.get(), &byte, 1);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                return got == 1 ? ReadyWait::Ready : ReadyWait::Ended;
            }
            return ReadyWait::Ended;
        }
    }

private:
    UniqueFd readyPipe_;
    UniqueFd exitNotice_;
    UniqueFd pidFd_; // invalid when the system gave none: the program is then never signalled
};

} // namespace

std::unique_ptr<StartedProcess>
spawnProcess(const std::string& file, const std::vector<std::string>& arguments, std::uint32_t& error) {
    UniqueFd readyRead;
    UniqueFd readyWrite;
    UniqueFd exitRead;
    UniqueFd exitWrite;
    if (!makePipe(readyRead, readyWrite) || !makePipe(exitRead, exitWrite)) {
        error = systemErrorFromErrno(errno);
        return nullptr;
    }
    // Above kChildReadyFd, so that the child's dup2 always makes a fresh descriptor without close-on-exec.
    UniqueFd childEnd(fcntl(readyWrite.get(), F_DUPFD_CLOEXEC, kChildReadyFd + 1));
    if (!childEnd.valid()) {
        error = systemErrorFromErrno(errno);
        return nullptr;
    }
    readyWrite.reset();
    SpawnAttributes spawn;
    if (!spawn.prepare(childEnd.get())) {
        error = kErrorGeneralFailure;
        return nullptr;
    }

    std::vector<std::string> argv{file};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> environmentPointers = pointersTo(environment);

    pid_t pid = 0;
    const int result = posix_spawn(&pid, file.c_str(), spawn.actions(), spawn.attributes(),
                                   argvPointers.data(), environmentPointers.data());
    if (result != 0) {
        error = systemErrorFromErrno(result);
        return nullptr;
    }
    childEnd.reset(); // only the child holds the write end now: its end closes the pipe
    // Opened before the reaper starts, so that it names this child and no later process of the same number.
    UniqueFd pidFd(pidfd_open(pid, PIDFD_NONBLOCK));
    reapWhenEnded(pid, std::move(exitWrite));
    error = 0;
    return std::make_unique<SpawnedProcess>(std::move(readyRead), std::move(exitRead), std::move(pidFd));
}

} // namespace port
