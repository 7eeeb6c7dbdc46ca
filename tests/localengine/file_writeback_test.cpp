// The engine's flush thread writes part-file records without making the engine's loop wait for the disk: its
// writing held at a seam (as a stalled disk holds it), the loop's calls all return; a record takes its name
// bound to the file it was flushed from, and never once its download was forgotten; a completed file's name
// reaches the disk before what vouched for its part file goes, also when the engine ends meanwhile.

#include "localengine/file_writeback.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the flush thread at each record it is about to write, until the test lets it go on.
class HeldSeam {
public:
    void Enter() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ >= entered_; });
    }
    // Waits until the thread has come to the seam `count` times in all.
    bool WaitForEntries(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entered_ >= count; });
    }
    void ReleaseOne() {
        const std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int released_ = 0;
};

class FileWritebackTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_shared<const nwEnginePartFolder>(*nwEnginePartFolder::Open(path_, true));
        for (const char* name : {"a", "b"}) {
            std::ofstream(PartFolder() + nwEnginePartName(name), std::ios::binary) << "some bytes";
        }
    }

    std::string PartFolder() const { return test_support::EnginePartFolder(path_); }

    const std::string path_ = test_support::currentHome().root().string() + "/";
    std::shared_ptr<const nwEnginePartFolder> folder_;
    HeldSeam seam_;
};

// A record of `kept` bytes of a file of unknown size.
nwEnginePartRecord KeptRecord(std::uint64_t kept) {
    nwEnginePartRecord record;
    record.kept = kept;
    return record;
}

TEST_F(FileWritebackTest, TheLoopsCallsReturnWhileARecordIsBeingWritten) {
    FileWriteback writeback([this] { seam_.Enter(); });
    writeback.Track(1, folder_, "a");
    writeback.Vouch(1, KeptRecord(4));
    ASSERT_TRUE(seam_.WaitForEntries(1));

    test_support::WithDeadlockWatchdog("the loop's calls", [&] {
        writeback.Track(2, folder_, "b");
        writeback.Vouch(2, KeptRecord(5));
        writeback.Forget(1);
    });

    // The record of the forgotten download never takes its name, and its temporary one goes.
    seam_.ReleaseOne();
    ASSERT_TRUE(seam_.WaitForEntries(2));
    EXPECT_FALSE(fs::exists(PartFolder() + nwEngineRecordName("a")));
    EXPECT_FALSE(fs::exists(PartFolder() + nwEngineTemporaryName(nwEngineRecordName("a"))));
    seam_.ReleaseOne();
}

TEST_F(FileWritebackTest, ARecordTakesItsNameBoundToTheFileItWasFlushedFrom) {
    FileWriteback writeback;
    writeback.Track(1, folder_, "a");
    writeback.Vouch(1, KeptRecord(4));
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::optional<nwEnginePart> part;
    while ((!(part = test_support::EnginePartOf(path_, "a")) || !part->record) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(part && part->record) << "no record that counts for the part file";
    EXPECT_EQ(part->vouched, 4u);
    EXPECT_FALSE(fs::exists(PartFolder() + nwEngineTemporaryName(nwEngineRecordName("a"))));
}

// A completed file's name reaches the disk on the thread; then what vouched for its part file goes, and the
// loop, woken, takes the download back for its report.
TEST_F(FileWritebackTest, ACompletedFilesNameIsHandedBackOnceOnDisk) {
    FileWriteback writeback;
    for (const std::string& leftOver : {nwEngineControlName("a"), nwEngineRecordName("a")}) {
        std::ofstream(PartFolder() + leftOver) << "vouching";
    }
    fs::rename(PartFolder() + nwEnginePartName("a"), path_ + "a");
    writeback.NameDurably(7, folder_, "a");
    pollfd woken{writeback.WakeFd(), POLLIN, 0};
    ASSERT_EQ(poll(&woken, 1, 30000), 1);
    EXPECT_EQ(writeback.TakeNamed(), std::vector<std::uint64_t>{7});
    EXPECT_EQ(test_support::ReadFileBytes(path_ + "a"), "some bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(PartFolder()), fs::directory_iterator()), 1)
        << "only b's part";
    EXPECT_EQ(writeback.TakeNamed(), std::vector<std::uint64_t>{});
    EXPECT_EQ(poll(&woken, 1, 0), 0);
}

// The engine's end stops the thread: a name handed over before is on disk by then, and nothing that vouched
// for its part file is left beside the whole file.
TEST_F(FileWritebackTest, ANameHandedOverBeforeTheEndIsOnDiskAndNothingOfItsPartIsLeft) {
    for (const std::string& leftOver : {nwEngineControlName("a"), nwEngineRecordName("a")}) {
        std::ofstream(PartFolder() + leftOver) << "vouching";
    }
    fs::rename(PartFolder() + nwEnginePartName("a"), path_ + "a");
    {
        FileWriteback writeback;
        writeback.NameDurably(7, folder_, "a");
    }
    EXPECT_EQ(test_support::ReadFileBytes(path_ + "a"), "some bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(PartFolder()), fs::directory_iterator()), 1)
        << "only b's part";
}

} // namespace
