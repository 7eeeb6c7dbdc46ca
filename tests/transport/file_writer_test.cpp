// The one writer of a file (nw_cdn_file_writer.h): a second taker is busy, in this process or another; the
// lock goes with its holder, killed or not; the lock file and the part folder do not outlive their holders;
// a taker that meets a holder letting go never becomes a second writer; a folder that folds case has one
// writer for the names it folds together.
//
// The program's flock is the system's behind a hook (below), so that a test can let a holder go between a
// taker's open of the lock file and its lock. The program starts no threads, so its forked children may
// allocate.

#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/loop_mount.h"
#include "tests/support/temp_home.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Runs once just before the next exclusive lock of a regular file that does not wait: a taker's lock of a
// lock file. Empty: none.
std::function<void()>& BeforeTheNextTakersLock() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

// The system's flock, after the hook when one is set.
extern "C" int flock(int fd, int operation) noexcept {
    static const auto systemFlock = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    struct stat info {};
    if (operation == (LOCK_EX | LOCK_NB) && BeforeTheNextTakersLock() && fstat(fd, &info) == 0 &&
        S_ISREG(info.st_mode)) {
        std::exchange(BeforeTheNextTakersLock(), {})();
    }
    return systemFlock(fd, operation);
}

namespace {

namespace fs = std::filesystem;
using Outcome = nwFileWriter::Outcome;

constexpr int kChildWaitMs = 30000;

// A forked child that runs `act` with the write end of a pipe and exits with what it returns; killed
// (SIGKILL) and reaped when it goes, unless it was reaped before.
class Child {
public:
    explicit Child(const std::function<int(int)>& act) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ends[0]);
            _exit(act(ends[1]));
        }
        close(ends[1]);
        pipe_ = ends[0];
    }
    ~Child() {
        Kill();
        if (pipe_ >= 0) {
            close(pipe_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether the child wrote a byte on its pipe before it ended.
    bool Signalled() {
        pollfd readable{pipe_, POLLIN, 0};
        char byte = 0;
        return poll(&readable, 1, kChildWaitMs) == 1 && read(pipe_, &byte, 1) == 1;
    }
    // Its exit status; -1 when it did not exit by itself.
    int Wait() {
        int status = 0;
        const bool reaped = pid_ > 0 && waitpid(std::exchange(pid_, -1), &status, 0) > 0;
        return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(std::exchange(pid_, -1), nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
};

// What a taker of another process of this user finds.
Outcome TakeInAnotherProcess(const std::string& folder, const std::string& name) {
    Child child([&](int) { return static_cast<int>(nwFileWriter::TryTakeAt(folder, name).outcome); });
    return static_cast<Outcome>(child.Wait());
}

class FileWriterTest : public testing::Test {
protected:
    void TearDown() override { BeforeTheNextTakersLock() = {}; }

    std::string PartFolder() const { return test_support::EnginePartFolder(folder_); }
    std::string LockFile(const std::string& name) const { return PartFolder() + nwEngineLockName(name); }

    const std::string folder_ = (test_support::currentHome().root() / "downloads").string() + "/";
};

TEST_F(FileWriterTest, ASecondTakerIsBusyInThisProcessAndInAnotherUntilTheWriterLetsGo) {
    std::optional<nwFileWriter::Take> writer = nwFileWriter::TryTakeAt(folder_, "game.pak");
    ASSERT_EQ(writer->outcome, Outcome::Taken);
    EXPECT_EQ(writer->writer->Name(), "game.pak");

    EXPECT_EQ(nwFileWriter::TryTakeAt(folder_, "game.pak").outcome, Outcome::Busy);
    EXPECT_EQ(TakeInAnotherProcess(folder_, "game.pak"), Outcome::Busy);
    // Another file of the folder has a writer of its own.
    EXPECT_EQ(nwFileWriter::TryTakeAt(folder_, "other.pak").outcome, Outcome::Taken);

    writer.reset();
    EXPECT_EQ(TakeInAnotherProcess(folder_, "game.pak"), Outcome::Taken);
    EXPECT_EQ(nwFileWriter::TryTakeAt(folder_, "game.pak").outcome, Outcome::Taken);
}

TEST_F(FileWriterTest, AKilledWriterLetsTheNextTakerIn) {
    Child holder([this](int ready) {
        const nwFileWriter::Take take = nwFileWriter::TryTakeAt(folder_, "game.pak");
        if (take.outcome != Outcome::Taken || write(ready, "r", 1) != 1) {
            return 1;
        }
        pause();
        return 0;
    });
    ASSERT_TRUE(holder.Signalled()) << "the child never became the writer";
    EXPECT_EQ(nwFileWriter::TryTakeAt(folder_, "game.pak").outcome, Outcome::Busy);

    holder.Kill();
    // The killed writer could not remove its lock file: the next taker takes that one.
    ASSERT_TRUE(fs::exists(LockFile("game.pak")));
    std::optional<nwFileWriter::Take> next = nwFileWriter::TryTakeAt(folder_, "game.pak");
    EXPECT_EQ(next->outcome, Outcome::Taken);
    EXPECT_EQ(TakeInAnotherProcess(folder_, "game.pak"), Outcome::Busy);
    next.reset();
    EXPECT_FALSE(fs::exists(PartFolder()));
}

TEST_F(FileWriterTest, TheLockFileGoesWithItsWriterAndThePartFolderWithItsLastHolderWhenEmpty) {
    std::optional<nwFileWriter::Take> first = nwFileWriter::TryTakeAt(folder_, "a.pak");
    std::optional<nwFileWriter::Take> second = nwFileWriter::TryTakeAt(folder_, "b.pak");
    ASSERT_EQ(first->outcome, Outcome::Taken);
    ASSERT_EQ(second->outcome, Outcome::Taken);
    EXPECT_TRUE(fs::is_regular_file(LockFile("a.pak")));
    EXPECT_TRUE(fs::is_regular_file(LockFile("b.pak")));
    EXPECT_EQ(fs::status(PartFolder()).permissions(), fs::perms::owner_all);

    first.reset();
    EXPECT_FALSE(fs::exists(LockFile("a.pak")));
    EXPECT_TRUE(fs::exists(LockFile("b.pak")));

    second.reset();
    EXPECT_FALSE(fs::exists(PartFolder()));
    EXPECT_TRUE(fs::is_directory(folder_));

    // A part folder that holds a part file stays for it.
    std::optional<nwFileWriter::Take> third = nwFileWriter::TryTakeAt(folder_, "c.pak");
    ASSERT_EQ(third->outcome, Outcome::Taken);
    std::ofstream(PartFolder() + nwEnginePartName("c.pak")) << "part";
    third.reset();
    EXPECT_FALSE(fs::exists(LockFile("c.pak")));
    EXPECT_TRUE(fs::is_regular_file(PartFolder() + nwEnginePartName("c.pak")));
}

// A taker opens the lock file by its name, then locks it. When the writer before it lets go in between, it
// removes that file first: the taker then holds the lock of a file that no other taker finds, and must take
// the name anew, where another one may have become the writer meanwhile.
TEST_F(FileWriterTest, ATakerThatOpenedTheLockFileJustBeforeItsWriterLetGoIsNoSecondWriter) {
    const struct {
        const char* name;
        bool anotherTakesTheNameAnew; // between the holder's let-go and the taker's lock
        Outcome taker;
    } cases[] = {
        {"the writer lets go", false, Outcome::Taken},
        {"the writer lets go and another takes the file", true, Outcome::Busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<nwFileWriter::Take> holder = nwFileWriter::TryTakeAt(folder_, "game.pak");
        ASSERT_EQ(holder->outcome, Outcome::Taken);
        std::optional<nwFileWriter::Take> another;
        BeforeTheNextTakersLock() = [&] {
            holder.reset();
            if (c.anotherTakesTheNameAnew) {
                another.emplace(nwFileWriter::TryTakeAt(folder_, "game.pak"));
            }
        };

        std::optional<nwFileWriter::Take> taker = nwFileWriter::TryTakeAt(folder_, "game.pak");
        EXPECT_FALSE(BeforeTheNextTakersLock()) << "the taker never locked a lock file";
        EXPECT_EQ(taker->outcome, c.taker);
        if (another) {
            EXPECT_EQ(another->outcome, Outcome::Taken);
        }
        // Whoever is the writer holds the lock of the file at the lock's name: nobody else gets in.
        EXPECT_EQ(TakeInAnotherProcess(folder_, "game.pak"), Outcome::Busy);
        EXPECT_EQ(nwFileWriter::TryTakeAt(folder_, "game.pak").outcome, Outcome::Busy);
        taker.reset();
        another.reset();
        EXPECT_FALSE(fs::exists(PartFolder()));
    }
}

// "Big.pak" and "big.pak" are one file in a folder that folds case; their lock files are one file too.
TEST_F(FileWriterTest, AFolderThatFoldsCaseHasOneWriterForTheNamesItFoldsTogether) {
    const std::string root = test_support::currentHome().root().string();
    std::string error;
    if (geteuid() != 0 || !test_support::MakeExt4Image(root + "/casefold.img", 16 * 1024 * 1024, error,
                                                       {"-O", "casefold", "-E", "encoding=utf8"})) {
        GTEST_SKIP() << "no file system that folds case here: " << (error.empty() ? "not root" : error);
    }
    std::optional<test_support::LoopDevice> device =
        test_support::LoopDevice::Attach(root + "/casefold.img", error);
    ASSERT_TRUE(fs::create_directory(root + "/casefold"));
    std::optional<test_support::Mount> disk =
        device ? test_support::Mount::Make(device->Path(), root + "/casefold", "ext4", error) : std::nullopt;
    if (!disk) {
        GTEST_SKIP() << "no file system that folds case here: " << error;
    }
    const std::string folder = root + "/casefold/games/";
    ASSERT_TRUE(fs::create_directory(folder));
    const port::UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (ioctl(folderFd.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_CASEFOLD_FL, ioctl(folderFd.get(), FS_IOC_SETFLAGS, &flags)) != 0) {
        GTEST_SKIP() << "the folder cannot be made to fold case: " << std::strerror(errno);
    }

    std::optional<nwFileWriter::Take> writer = nwFileWriter::TryTakeAt(folder, "Big.pak");
    ASSERT_EQ(writer->outcome, Outcome::Taken);
    EXPECT_TRUE(fs::exists(test_support::EnginePartFolder(folder) + nwEngineLockName("BIG.PAK")));
    EXPECT_EQ(nwFileWriter::TryTakeAt(folder, "big.pak").outcome, Outcome::Busy);
    EXPECT_EQ(TakeInAnotherProcess(folder, "BIG.pak"), Outcome::Busy);
    writer.reset();
    EXPECT_EQ(nwFileWriter::TryTakeAt(folder, "big.pak").outcome, Outcome::Taken);
}

} // namespace
