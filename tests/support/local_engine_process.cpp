#include "tests/support/local_engine_process.h"

#include "port/launcher.h"
#include "tests/support/closed_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

std::uint64_t StatusKib(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stoull(line.substr(key.size() + 1));
        }
    }
    return 0;
}

namespace {

constexpr int kChildReadyFd = 3;

// Polls one descriptor for input: true when it is readable (or ended) within the limit.
bool WaitReadable(int fd, std::chrono::milliseconds within) {
    pollfd watched{fd, POLLIN, 0};
    for (;;) {
        const int count = poll(&watched, 1, static_cast<int>(within.count()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count > 0;
    }
}

} // namespace

std::uint16_t FreeLoopbackPort() {
    return ClosedPort().port(); // released again as the port holder goes
}

LocalEngineProcess::LocalEngineProcess(const std::string& path, Options options)
    : port_(options.port != 0 ? options.port : reserved_.port()) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::abort();
    }
    readyFd_ = ready[0];

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "HIVEMESH_", 9) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(std::string(port::kReadyFdVariable) + "=" + std::to_string(kChildReadyFd));
    environment.push_back("HIVEMESH_ENGINE_PORT=" + std::to_string(port_));
    environment.push_back("HIVEMESH_ENGINE_IDLE_EXIT_MS=" + std::to_string(options.idleExit.count()));
    if (!options.testScript.empty()) {
        environment.push_back("HIVEMESH_ENGINE_TEST=" + options.testScript);
    }
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (std::string& text : texts) {
            out.push_back(text.data());
        }
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kChildReadyFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildReadyFd + 1);
    const int result = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (result != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(result));
        std::abort();
    }
    pidFd_ = pidfd_open(pid_, 0);
    if (pidFd_ < 0) {
        std::abort();
    }
}

LocalEngineProcess::~LocalEngineProcess() {
    Kill();
    close(pidFd_);
    close(readyFd_);
}

bool LocalEngineProcess::WaitUntilReady(std::chrono::milliseconds within) {
    if (!WaitReadable(readyFd_, within)) {
        return false;
    }
    char byte = 0;
    return read(readyFd_, &byte, 1) == 1;
}

std::optional<int> LocalEngineProcess::WaitForExit(std::chrono::milliseconds within) {
    if (!status_ && WaitReadable(pidFd_, within)) {
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            status_ = status;
        }
    }
    if (!status_ || !WIFEXITED(*status_)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*status_);
}

void LocalEngineProcess::Kill() {
    if (status_) {
        return;
    }
    pidfd_send_signal(pidFd_, SIGKILL, nullptr, 0);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
        status_ = status;
    }
}

} // namespace test_support
