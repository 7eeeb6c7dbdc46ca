#include "port/unique_fd.h"
#include "port/write_all.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct Pipe {
    Pipe() {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
        capacity = static_cast<std::size_t>(fcntl(writeEnd.get(), F_GETPIPE_SZ));
    }

    std::string ReadAvailable() const {
        std::string bytes(capacity, '\0');
        const ssize_t got = read(readEnd.get(), bytes.data(), bytes.size());
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

    port::UniqueFd readEnd;
    port::UniqueFd writeEnd;
    std::size_t capacity = 0;
};

// Ignores SIGPIPE while it lives, so that a write to a pipe without a reader fails with EPIPE.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() { m_previous = std::signal(SIGPIPE, SIG_IGN); }
    ~IgnoredBrokenPipe() { std::signal(SIGPIPE, m_previous); }

private:
    void (*m_previous)(int) = nullptr;
};

struct WriteCase {
    const char* name;
    // Prepares the pipe and answers the descriptor to write to.
    std::function<int(Pipe&)> target;
    // The bytes to write, from the pipe's capacity.
    std::function<std::size_t(std::size_t capacity)> size;
    bool complete;
    // The bytes that reach the descriptor, from the pipe's capacity.
    std::function<std::size_t(std::size_t capacity)> written;
    int error; // errno after a failed write
};

TEST(WriteAll, WritesEveryByteOrTellsHowFarItGot) {
    const IgnoredBrokenPipe ignored;
    const auto none = [](std::size_t) { return std::size_t{0}; };
    const auto thousand = [](std::size_t) { return std::size_t{1000}; };
    const WriteCase cases[] = {
        {"nothing to write", [](Pipe& pipe) { return pipe.writeEnd.get(); }, none, true, none, 0},
        {"what the pipe holds at once", [](Pipe& pipe) { return pipe.writeEnd.get(); }, thousand, true,
         thousand, 0},
        {"more than a pipe that cannot wait holds",
         [](Pipe& pipe) {
             fcntl(pipe.writeEnd.get(), F_SETFL, O_NONBLOCK);
             return pipe.writeEnd.get();
         },
         [](std::size_t capacity) { return capacity + 1000; }, false,
         [](std::size_t capacity) { return capacity; }, EAGAIN},
        {"a pipe whose reader is gone",
         [](Pipe& pipe) {
             pipe.readEnd.reset();
             return pipe.writeEnd.get();
         },
         thousand, false, none, EPIPE},
        {"a descriptor that is not open", [](Pipe&) { return -1; }, thousand, false, none, EBADF},
    };
    for (const WriteCase& c : cases) {
        Pipe pipe;
        const int fd = c.target(pipe);
        const std::string bytes(c.size(pipe.capacity), 'w');
        std::size_t written = 12345;
        errno = 0;
        EXPECT_EQ(port::writeAll(fd, bytes.data(), bytes.size(), &written), c.complete) << c.name;
        if (!c.complete) {
            EXPECT_EQ(errno, c.error) << c.name;
        }
        EXPECT_EQ(written, c.written(pipe.capacity)) << c.name;
        if (pipe.readEnd.valid() && written > 0) {
            EXPECT_EQ(pipe.ReadAvailable(), bytes.substr(0, written)) << c.name;
        }
    }
}

// Each byte lands at its offset from `offset` on, wherever the descriptor's position and the file's end are,
// and the position stays where it was.
TEST(WriteAll, AtAnOffsetTheBytesLandThereWhateverThePositionAndTheFilesEnd) {
    const struct {
        const char* name;
        std::string before; // the file's bytes
        off_t position;     // the descriptor's position (SEEK_SET)
        off_t offset;       // where the bytes go
        std::string after;  // the file's bytes afterwards
    } cases[] = {
        {"inside the file, the position at its end", "0123456789", 10, 2, "01abc56789"},
        {"at the file's end, the position at its start", "0123", 0, 4, "0123abc"},
        {"past the file's end", "0123", 2, 6, std::string("0123\0\0abc", 9)},
        {"into an empty file, the position past the offset", "", 8, 0, "abc"},
    };
    const std::string path = (test_support::currentHome().root() / "write-at.bin").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
        const port::UniqueFd file(open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(lseek(file.get(), c.position, SEEK_SET), c.position);
        std::size_t written = 0;
        EXPECT_TRUE(port::writeAllAt(file.get(), "abc", 3, c.offset, &written));
        EXPECT_EQ(written, 3u);
        EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), c.position);
        EXPECT_EQ(test_support::ReadFileBytes(path), c.after);
    }

    // A descriptor without offsets takes nothing.
    Pipe pipe;
    std::size_t written = 12345;
    errno = 0;
    EXPECT_FALSE(port::writeAllAt(pipe.writeEnd.get(), "abc", 3, 0, &written));
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(written, 0u);
}

std::atomic<int> g_signalsSeen{0};

// The thread's state in /proc: whether it waits inside the write system call.
bool IsBlockedInWrite(pid_t thread) {
    std::ifstream state("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    state >> number;
    return number == std::to_string(SYS_write);
}

// A write that a signal interrupts (without SA_RESTART) while the pipe is full goes on where it was, as do
// the short writes that follow as the reader drains the pipe.
TEST(WriteAll, GoesOnAfterASignalAndShortWritesUntilEveryByteIsWritten) {
    struct sigaction handler {};
    handler.sa_handler = [](int) { g_signalsSeen.fetch_add(1); };
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &handler, &previous), 0);

    Pipe pipe;
    const std::string filler(pipe.capacity, 'f');
    ASSERT_TRUE(port::writeAll(pipe.writeEnd.get(), filler.data(), filler.size()));
    std::string bytes(4 * pipe.capacity, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }

    const pid_t writerThread = gettid();
    const pthread_t writer = pthread_self();
    std::string received;
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!IsBlockedInWrite(writerThread) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        pthread_kill(writer, SIGUSR2);
        while (g_signalsSeen.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        while (received.size() < filler.size() + bytes.size()) {
            const std::string got = pipe.ReadAvailable();
            if (got.empty()) {
                break;
            }
            received += got;
        }
    });
    std::size_t written = 0;
    const bool complete = port::writeAll(pipe.writeEnd.get(), bytes.data(), bytes.size(), &written);
    pipe.writeEnd.reset(); // the reader then finds the end, whatever was written
    reader.join();
    sigaction(SIGUSR2, &previous, nullptr);

    EXPECT_EQ(g_signalsSeen.load(), 1);
    EXPECT_TRUE(complete);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(received, filler + bytes);
}

} // namespace
