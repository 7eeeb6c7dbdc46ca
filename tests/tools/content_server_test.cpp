/*
 * Runs the content server program as a child process on a temporary folder and checks it from
 * outside, through HTTP and its exit status. ContentServerProcess spawns it with standard output
 * on a pipe, takes the first line it prints as its listening URL and reads the port from that
 * line. Tests then send requests to that port, send SIGTERM and reap the child with exitStatus. A
 * program that refuses its command line prints no such line, so firstLine stays empty and the exit
 * code must be nonzero.
 */
#include "tests/support/http_test_client.h"
#include "tests/support/temp_home.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

// The content server program running on a folder; stopped with SIGTERM on destruction.
class ContentServerProcess {
public:
    explicit ContentServerProcess(std::vector<std::string> arguments) {
        int output[2];
        if (::pipe(output) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and the child closes the read
        // end so only the parent reads from it.
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        // The program path becomes argv[0]; argv holds pointers into the strings of arguments,
        // which live on past posix_spawn.
        arguments.insert(arguments.begin(), CONTENT_SERVER_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, CONTENT_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            // With pid_ at -1 the destructor and exitStatus skip waiting for a child that never
            // started.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        // The first line names the URL; it comes once the server listens (or never, when it fails).
        char c = 0;
        // The parent has closed its write end, so read returns 0 when the child exits without
        // printing a newline, instead of blocking forever.
        while (::read(output[0], &c, 1) == 1 && c != '\n') {
            firstLine_ += c;
        }
        ::close(output[0]);
    }

    ~ContentServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Reaps the child; because exitStatus sets pid_ to -1, a test that already waited
            // makes the destructor skip both steps.
            exitStatus();
        }
    }

    const std::string& firstLine() const { return firstLine_; }

    // Waits for the program to end and gives its exit code (-1 when it did not exit normally).
    int exitStatus() {
        int status = 0;
        // waitpid blocks until the child ends; a second call finds pid_ at -1 and returns -1,
        // since the child was already reaped.
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void terminate() { ::kill(pid_, SIGTERM); }

    std::uint16_t port() const {
        const std::size_t colon = firstLine_.rfind(':');
        std::uint16_t port = 0;
        if (colon != std::string::npos) {
            std::from_chars(firstLine_.data() + colon + 1, firstLine_.data() + firstLine_.size(), port);
        }
        return port;
    }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

TEST(ContentServerTest, ServesFolderOnLoopbackAndRefusesEscapes) {
    const std::filesystem::path base = currentHome().root() / "site";
    std::filesystem::create_directories(base / "root");
    std::ofstream(base / "root" / "game.zip", std::ios::binary) << "zip bytes";
    std::ofstream(base / "secret.txt", std::ios::binary) << "secret";

    ContentServerProcess server({"--root", (base / "root").string()});
    ASSERT_THAT(server.firstLine(), ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/"));

    // From offset 4 of "zip bytes" the rest is "bytes", sent as partial content with status 206.
    HttpReply reply = HttpTestClient::get(server.port(), "/game.zip", "Range: bytes=4-\r\n");
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, "bytes");
    // A raw and a percent-encoded parent step must both be refused with 403, and the text of the
    // file outside the root must not appear in the body.
    for (const char* escape : {"/../secret.txt", "/%2e%2e/secret.txt"}) {
        reply = HttpTestClient::get(server.port(), escape);
        EXPECT_EQ(reply.status, 403) << escape;
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << escape;
    }

    server.terminate();
    // SIGTERM must end the program with exit code 0, not by the signal, so exitStatus does not
    // return -1.
    EXPECT_EQ(server.exitStatus(), 0);
}

TEST(ContentServerTest, RefusesBadCommandLines) {
    const std::filesystem::path root = currentHome().root();
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--root"},
        {"--root", (root / "no-such-folder").string()},
        {"--root", root.string(), "--port", "http"},
        {"--root", root.string(), "--bind", "localhost"},
        {"--root", root.string(), "--verbose", "1"},
    };
    for (const std::vector<std::string>& arguments : commandLines) {
        ContentServerProcess server(arguments);
        // Each of these command lines makes the program exit before printing a URL, so the pipe
        // reaches end of file with nothing read.
        EXPECT_EQ(server.firstLine(), "");
        EXPECT_NE(server.exitStatus(), 0);
    }
}

} // namespace
} // namespace test_support
