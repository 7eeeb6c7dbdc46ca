/*
 * Tests how the downloader keeps to one running copy: the names of the lock and the main window,
 * the file-name-safe form of a lock name, a lock that one SingleInstanceLock holds at a time, and
 * the owner-only runtime folder it needs. The last test runs two copies of the probe program with
 * the offscreen platform: the first must report being ready, the second must print the "already
 * downloading" box and exit 0, and the first must then report being activated and restored without
 * ever showing a box itself.
 */
#include "app/app_settings.h"
#include "app/single_instance.h"
#include "tests/support/temp_home.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

using testing::HasSubstr;

TEST(SingleInstanceTest, NamesOfTheLockAndTheWindow) {
    EXPECT_EQ(SingleInstanceMutexName(), std::string("QZT-Downloader::") + BuiltInFileListUrl());
    EXPECT_EQ(MainWindowTitle("falmire-downloader"), "falmire-downloader - Falmire Downloader");

    // The input mixes a scheme separator, "..", a space and a Korean character; the result may
    // hold only letters, digits, '.', '_' and '-', and at most 41 characters.
    const std::string safe = SafeFileNameFor("QZT-Downloader::http://h/../x y/가");
    EXPECT_EQ(safe.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
              std::string::npos)
        << safe;
    EXPECT_LE(safe.size(), 41u);
    EXPECT_NE(SafeFileNameFor("a/b"), SafeFileNameFor("a:b")); // same readable part, different texts
}

TEST(SingleInstanceTest, OneLockHolderAtATime) {
    const std::string name = SingleInstanceMutexName();
    {
        SingleInstanceLock first;
        // A second object on the same name gets AlreadyRunning, another name is independent, and
        // once the block's objects are destroyed the name can be taken again.
        ASSERT_EQ(first.Acquire(name), SingleInstanceLock::State::First);
        SingleInstanceLock second;
        EXPECT_EQ(second.Acquire(name), SingleInstanceLock::State::AlreadyRunning);
        SingleInstanceLock other;
        EXPECT_EQ(other.Acquire(name + "x"), SingleInstanceLock::State::First);
    }
    SingleInstanceLock later;
    EXPECT_EQ(later.Acquire(name), SingleInstanceLock::State::First);

    struct stat info;
    ASSERT_EQ(stat(PrivateRuntimeFolder().c_str(), &info), 0);
    // Only the owner's permission bits may be set on the folder the lock lives in: 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstanceTest, AFolderOthersCanEnterIsNotUsed) {
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/falmire-downloader";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // chmod repeats the mode because the umask may have cleared bits at mkdir; a folder that
    // others can enter gives an empty folder name, and the lock then reports Unavailable.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(PrivateRuntimeFolder(), "");
    SingleInstanceLock lock;
    EXPECT_EQ(lock.Acquire(SingleInstanceMutexName()), SingleInstanceLock::State::Unavailable);
}

// Reads lines of a running process until one contains `text`, for at most 10 seconds.
bool WaitForLine(QProcess& process, const std::string& text, std::string& seen) {
    while (seen.find(text) == std::string::npos) {
        if (!process.waitForReadyRead(10000)) {
            return false;
        }
        // Output is appended across reads so that a line split between two reads is still found;
        // ten seconds without new output returns false.
        seen += process.readAllStandardOutput().toStdString();
    }
    return true;
}

TEST(SingleInstanceTest, SecondCopyShowsTheMessageAndBringsTheFirstToTheFront) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(INSTANCE_PROBE_PATH, {"http://first.test/list.txt"});
    std::string firstOutput;
    // A window that names no icon of its own shows the application's.
    ASSERT_TRUE(WaitForLine(first, "ready http://first.test/list.txt minimized with icon", firstOutput))
        << firstOutput;

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(INSTANCE_PROBE_PATH, {"-http://second.test/list.txt", "x", "y"});
    ASSERT_TRUE(second.waitForFinished(10000));
    const std::string secondOutput = second.readAllStandardOutput().toStdString();
    EXPECT_EQ(secondOutput, "box [Falmire Downloader] 이미 다운로드가 진행 중 입니다.\n");
    // Exit code 0 shows that finding a running copy is not treated as a failure.
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_TRUE(WaitForLine(first, "activated restored", firstOutput)) << firstOutput;
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_THAT(firstOutput, testing::Not(HasSubstr("box")));
}

} // namespace
