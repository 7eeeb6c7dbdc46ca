#pragma once

// Helpers for tests that start the ready_child program: the FIFO that drives it and a check that no child
// process (running or zombie) is left behind.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

// The FIFO named by HIVEMESH_TEST_GATE in the environment that started programs inherit.
class ChildGate {
public:
    explicit ChildGate(std::filesystem::path path) : path_(std::move(path)) {
        mkfifo(path_.c_str(), 0600);
        setenv("HIVEMESH_TEST_GATE", path_.c_str(), 1);
    }
    ~ChildGate() { close(); }
    ChildGate(const ChildGate&) = delete;
    ChildGate& operator=(const ChildGate&) = delete;

    // Waits until a started child has opened the FIFO, that is until it runs. False after limit.
    bool waitForChild(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ >= 0) {
                return true;
            }
            if (errno != ENXIO) {
                return false;
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(5)); // poll interval, not a wait for an event
        }
        return false;
    }

    bool send(char command) { return fd_ >= 0 && ::write(fd_, &command, 1) == 1; }

    // Closing the FIFO ends the child.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// The ids of this process's children, zombies included, read from /proc.
inline std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        // After "pid (name) " come the state and the parent's id.
        std::string state;
        std::string parent;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        if (fields >> state >> parent && parent == self) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// Waits until this process has no children left: every started program ended and was reaped.
inline bool waitUntilNoChildren(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!childrenOfThisProcess().empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // poll interval, not a wait for an event
    }
    return true;
}

} // namespace test_support
