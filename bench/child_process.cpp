/*
 * Starts programs from PATH without a shell, waits for them to end, and looks a program up on
 * PATH. Each id StartProgram returns is meant for WaitForExit, which reaps the child and reports
 * how it ended.
 */
#include "bench/child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// `arguments` is taken by value so that the char pointers in argv point into strings this call
// owns and stay valid through the spawn.
pid_t StartProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // posix_spawnp needs a null pointer after the last argument.
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawnp returns its error number rather than setting errno, so that number is what is
    // printed.
    const int spawnError = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        std::fprintf(stderr, "%s: cannot start: %s\n", argv[0], std::strerror(spawnError));
        return -1;
    }
    return child;
}

bool WaitForExit(pid_t child, const char* who) {
    int status = 0;
    // A wait cut short by a signal is retried; any other failure gives up.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "%s: cannot wait: %s\n", who, std::strerror(errno));
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFEXITED(status)) {
        std::fprintf(stderr, "%s: ended with status %d\n", who, WEXITSTATUS(status));
    } else {
        std::fprintf(stderr, "%s: ended by signal %d\n", who, WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    }
    return false;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const std::size_t end = folders.find(':');
        const std::string folder(folders.substr(0, end));
        // Empty entries are skipped: with PATH "/usr/bin::/bin" and curl, /usr/bin/curl and then
        // /bin/curl are tried.
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        // The last folder has no ':' after it, so npos empties the view and ends the loop.
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    return false;
}
