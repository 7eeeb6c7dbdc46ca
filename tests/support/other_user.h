#pragma once

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// The user that a test acts as when it needs another user than its own ("nobody" on Debian).
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Only root can act as another user.
inline bool CanActAsOtherUser() {
    return geteuid() == 0;
}

// Runs `act` in a forked child that has become the other user, and waits for it. The child of a program
// with threads may not allocate: `act` makes system calls only, on texts made before. A child that cannot
// become the other user fails the test.
inline void AsOtherUser(const std::function<void()>& act) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0) {
            _exit(3);
        }
        act();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become the other user";
}

// Runs `act` over and over in a forked child that has become the other user, from its construction until it
// goes: the destructor ends the child (SIGKILL) and reaps it. As in AsOtherUser, `act` makes system calls
// only. started() tells whether the child became the other user and began.
class OtherUserLoop {
public:
    explicit OtherUserLoop(const std::function<void()>& act) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0) {
                _exit(3);
            }
            const char running = 1;
            if (write(ready[1], &running, 1) != 1) {
                _exit(4);
            }
            for (;;) {
                act();
            }
        }
        close(ready[1]);
        char running = 0;
        started_ = child_ > 0 && read(ready[0], &running, 1) == 1;
        close(ready[0]);
    }
    ~OtherUserLoop() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    OtherUserLoop(const OtherUserLoop&) = delete;
    OtherUserLoop& operator=(const OtherUserLoop&) = delete;

    bool started() const { return started_; }
    // Whether the child still runs: `act` did not end it.
    bool running() const { return started_ && waitpid(child_, nullptr, WNOHANG) == 0; }

private:
    pid_t child_ = -1;
    bool started_ = false;
};

// A folder that every user may write, as a shared games folder or a folder under /tmp is: made under /tmp
// (which every user may pass through) with `mode` (01777, 0777), and removed with all in it at the end.
class SharedFolder {
public:
    explicit SharedFolder(mode_t mode) {
        char name[] = "/tmp/hivemesh-shared-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            path_ = name;
            chmod(name, mode);
        }
    }
    ~SharedFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    // The folder with the '/' that ends it; empty when it could not be made.
    std::string path() const { return path_.empty() ? std::string() : path_ + "/"; }

private:
    std::string path_;
};

} // namespace test_support
