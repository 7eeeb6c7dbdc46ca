/*
 * Starts a real child process with posix_spawnp and follows it through a pidfd, so waits can time
 * out with poll. The constructor queues file actions in order: the optional output redirect, the
 * optional chdir, descriptor 3 as the pipe's write end, and then closing every descriptor above 3.
 * The parent keeps only the pipe's read end. Once the child is reaped, status_ stays set, and
 * WaitForEnd, Signal and Kill check it so a reaped pid is not waited on again. Kill and Signal
 * also skip sending a signal through the pidfd once status_ is set.
 */
#include "tests/support/spawned_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace test_support {

namespace {

// Polls one descriptor for input: true when it is readable (or ended) within the limit.
bool WaitReadable(int fd, std::chrono::milliseconds within) {
    pollfd watched{fd, POLLIN, 0};
    for (;;) {
        // A retry after EINTR starts the whole limit again. Zero means timeout, and any other
        // error also gives false.
        const int count = poll(&watched, 1, static_cast<int>(within.count()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count > 0;
    }
}

// The pointers point into `texts`, so the strings must stay alive and unresized while the array is
// used. The trailing nullptr ends the argv/envp array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::vector<std::string> CurrentEnvironment(const std::vector<std::string>& leftOut) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Plain prefix match: an empty `leftOut` keeps every entry, and "DISPLAY" would also drop
        // "DISPLAY_X=…" where "DISPLAY=" would not.
        if (std::none_of(leftOut.begin(), leftOut.end(),
                         [text](const std::string& prefix) { return text.starts_with(prefix); })) {
            environment.emplace_back(text);
        }
    }
    return environment;
}

SpawnedProgram::SpawnedProgram(const std::string& path, const Options& options) {
    int pipeEnds[2];
    // Both ends are close-on-exec. The child gets the write end only through the dup2 onto
    // descriptor 3, and the copy dup2 makes does not carry the flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::abort();
    }
    pipeFd_ = pipeEnds[0];

    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // This is a copy, because Pointers needs writable strings.
    std::vector<std::string> environment = options.environment;
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.outputFile.empty()) {
        // File actions run in order, so stderr is duplicated from the new stdout and both append
        // to the same file. The file is opened before any chdir, so a relative outputFile is
        // resolved from the test's folder.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], kPipeFd);
    // Drops every descriptor above 3 that the test process had open without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, kPipeFd + 1);
    const int result = posix_spawnp(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or the read end would never see end of
    // file after the child closes its own.
    close(pipeEnds[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(result).
    if (result != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(result));
        std::abort();
    }
    // The child has not been reaped yet, so its pid cannot have been reused and the pidfd refers
    // to this child.
    pidFd_ = pidfd_open(pid_, 0);
    if (pidFd_ < 0) {
        std::abort();
    }
}

SpawnedProgram::~SpawnedProgram() {
    // Kill reaps the child before the pidfd it signals through is closed.
    Kill();
    close(pidFd_);
    close(pipeFd_);
}

std::optional<char> SpawnedProgram::ReadPipeByte(std::chrono::milliseconds within) {
    char byte = 0;
    // Hangup also makes the fd readable, but read then returns 0, which gives nothing.
    if (WaitReadable(pipeFd_, within) && read(pipeFd_, &byte, 1) == 1) {
        return byte;
    }
    return std::nullopt;
}

std::optional<int> SpawnedProgram::WaitForEnd(std::chrono::milliseconds within) {
    // The pidfd turns readable when the child ends, so the waitpid below does not block. Once
    // status_ is known, it is returned at once.
    if (!status_ && WaitReadable(pidFd_, within)) {
        int status = 0;
        // If waitpid fails, status_ stays empty and the caller sees "still running".
        if (waitpid(pid_, &status, 0) == pid_) {
            status_ = status;
        }
    }
    return status_;
}

void SpawnedProgram::Signal(int signal) {
    if (!status_) {
        pidfd_send_signal(pidFd_, signal, nullptr, 0);
    }
}

void SpawnedProgram::Kill() {
    if (status_) {
        return;
    }
    // SIGKILL cannot be caught, so the waitpid below, which has no time limit, returns once the
    // kernel ends the child.
    pidfd_send_signal(pidFd_, SIGKILL, nullptr, 0);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
        status_ = status;
    }
}

} // namespace test_support
