/*
 * Tests three parts of the plain-HTTP platform session against a loopback HTTP server: how a
 * bar-separated URL list splits into mirrors, which report records a finished session builds, and
 * what the download folder holds as each file and the whole job complete. The session runs on its
 * own threads, so a listener built on the session event interface records completion under a mutex
 * and wakes the test through a condition variable. Results are read only after that wait returns.
 * Folder snapshots are taken inside the listener callbacks, so each one shows the folder at the
 * moment of that report.
 */
#include "hivemesh/engine/plain_http/platform_session.h"
#include "hivemesh/engine/plain_http/platform_session_mirrors.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/engine/plain_http/platform_library_fixture.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

namespace plainhttp_test {
namespace {

// Each case pairs a URL list with the mirrors expected in order. Empty pieces between bars, before
// them or after them are dropped, so a list of bars only, or an empty list, gives no mirror at
// all.
TEST(PlatformMirrorsTest, UrlListsSplitAtEveryBarWithoutEmptyPieces) {
    struct Case {
        std::string urlList;
        std::vector<std::string> mirrors;
    };
    const std::vector<Case> cases{
        {"http://a/x", {"http://a/x"}},
        {"http://a/x||http://b/x|", {"http://a/x", "http://b/x"}},
        {"|||", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        CPlatformMirrors mirrors;
        mirrors.SplitMirrors(c.urlList);
        std::vector<std::string> seen;
        if (mirrors.Index() == 0) {
            do {
                seen.push_back(mirrors.CurrentUrl());
            } while (mirrors.Advance());
        } else {
            EXPECT_EQ(mirrors.Index(), -1);
            EXPECT_EQ(mirrors.CurrentUrl(), "");
        }
        EXPECT_EQ(seen, c.mirrors) << c.urlList;
    }
}

// Waits for the session's completion.
class CompletionListener : public IPlatFormSessionEventListener {
public:
    // The flag is set under the mutex before notifying, so a waiter that checks the predicate
    // cannot miss a completion that came before its wait began.
    void OnPlatFormSessionCompleted(void*) override {
        std::lock_guard lock(mutex_);
        completed_ = true;
        changed_.notify_all();
    }
    void OnPlatFormSessionFail(void*, const char*) override {}
    void OnPlatFormFileCompleted(void*, const JobFileEntry*) override {}
    void OnPlatFormSessionProgress(void*) override {}
    void OnPlatFormFileOpened(const char*, void*) override {}
    void OnPlatFormSessionError(void*, std::uint32_t, const char*) override {}

    bool WaitForCompletion() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and a completion that came first. The call returns
        // false if 20 seconds pass with no completion.
        return changed_.wait_for(lock, 20s, [this] { return completed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool completed_ = false;
};

// The report holds one record per file that received bytes in this session: a file completed by a 416
// alone has none.
TEST(PlatformSessionReportTest, RecordsCoverTheFilesThatReceivedBytes) {
    test_support::LoopbackHttpServer server;
    const std::string folder = (test_support::currentHome().root() / "report").string() + "/";
    std::filesystem::create_directories(folder);
    server.addContent("/r/new.bin", std::string(3000, 'n'));
    server.addContent("/r/done.bin", std::string(2000, 'd'));
    WriteWhole(folder + "done.bin", std::string(2000, 'd'));
    // The real URL is followed by 300 filler characters, which makes the list longer than the
    // record's URL field. The expectations below can then check where it is cut.
    const std::string longList = server.url("/r/new.bin") + "|" + std::string(300, 'u');

    std::vector<std::unique_ptr<JobFileEntry>> files;
    for (const auto& [name, urls] :
         {std::pair{"new.bin", longList}, {"done.bin", server.url("/r/done.bin")}}) {
        auto entry = std::make_unique<JobFileEntry>();
        entry->index = static_cast<std::uint32_t>(files.size());
        entry->urlList = urls;
        entry->folder = folder;
        entry->fileName = name;
        entry->jobName = "A job name longer than thirty-two characters";
        files.push_back(std::move(entry));
    }
    CompletionListener listener;
    CPlatformSession session;
    session.SetListener(&listener, nullptr);
    session.Start(files);
    ASSERT_TRUE(listener.WaitForCompletion());

    // done.bin is already whole on disk and new.bin is not, so only new.bin can produce a record.
    const std::vector<nwAgentReportRecord> records = session.BuildReport();
    ASSERT_EQ(records.size(), 1u);
    const nwAgentReportRecord& record = records[0];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    // The job name is cut to its first 32 characters and the URL list to its first 255, each still
    // read back as a terminated string.
    EXPECT_EQ(std::string(record.jobName), "A job name longer than thirty-tw");
    EXPECT_EQ(std::string(record.urlList), longList.substr(0, 255));
    // The record is checked as raw bytes at fixed offsets, so any change to the size, order or
    // packing of nwAgentReportRecord's fields moves these positions. The 3000 bytes received
    // appear little-endian: 184 (3000 % 256) at offset 289, then 11 (3000 / 256) at offset 290.
    EXPECT_EQ(bytes[289], 3000 % 256);
    EXPECT_EQ(bytes[290], 3000 / 256);
    EXPECT_EQ(bytes[296], 0);
    EXPECT_EQ(bytes[297], 1);
}

// What the folder holds besides the job's files at each report: the session keeps its part folder from one
// file to the next (making and removing it for each file costs more than a small file's download), and
// nothing is left beside the files once it reports the job complete.
class FolderAtReports : public CompletionListener {
public:
    // Takes the folder to list and the names of the job's own files, which Others leaves out.
    FolderAtReports(std::string folder, std::set<std::string> files)
        : folder_(std::move(folder)), files_(std::move(files)) {}

    // The snapshot is taken in the file-completed callback, so it shows the folder after each file
    // and before the next one starts.
    void OnPlatFormFileCompleted(void*, const JobFileEntry*) override { atFiles.push_back(Others()); }
    // atEnd is filled before the base class signals completion, so the test thread finds it set
    // once WaitForCompletion returns.
    void OnPlatFormSessionCompleted(void* context) override {
        atEnd = Others();
        CompletionListener::OnPlatFormSessionCompleted(context);
    }

    std::vector<std::set<std::string>> atFiles;
    std::set<std::string> atEnd;

private:
    // Lists every entry in the folder whose name is not one of the job's files. A job file not yet
    // written is simply absent, and any part folder shows up here.
    std::set<std::string> Others() const {
        std::set<std::string> others;
        for (const auto& item : std::filesystem::directory_iterator(folder_)) {
            if (files_.count(item.path().filename().string()) == 0) {
                others.insert(item.path().filename().string());
            }
        }
        return others;
    }

    const std::string folder_;
    const std::set<std::string> files_;
};

TEST(PlatformSessionFolderTest, KeepsThePartFolderFromFileToFileAndLeavesNothingBesideTheFiles) {
    test_support::LoopbackHttpServer server;
    const std::string folder = (test_support::currentHome().root() / "many").string() + "/";
    std::filesystem::create_directories(folder);
    std::vector<std::unique_ptr<JobFileEntry>> files;
    std::set<std::string> names;
    // Each file has its own size and fill letter, so a mix-up between files would show in the
    // final contents check.
    for (int index = 0; index < 3; ++index) {
        const std::string name = "f" + std::to_string(index) + ".bin";
        server.addContent("/m/" + name, std::string(1000 + index, static_cast<char>('a' + index)));
        auto entry = std::make_unique<JobFileEntry>();
        entry->index = static_cast<std::uint32_t>(index);
        entry->urlList = server.url("/m/" + name);
        entry->folder = folder;
        entry->fileName = name;
        files.push_back(std::move(entry));
        names.insert(name);
    }
    FolderAtReports listener(folder, names);
    CPlatformSession session;
    session.SetListener(&listener, nullptr);
    session.Start(files);
    ASSERT_TRUE(listener.WaitForCompletion());

    // The part folder's name is the engine's prefix followed by the effective user id. Only the
    // snapshots after the first two files are compared with it; the third is not asserted.
    const std::set<std::string> partFolder{kEnginePartFolderPrefix + std::to_string(geteuid())};
    ASSERT_EQ(listener.atFiles.size(), 3u);
    EXPECT_EQ(listener.atFiles[0], partFolder);
    EXPECT_EQ(listener.atFiles[1], partFolder);
    // The streamed message is evaluated only when the check fails, and then it names the first
    // leftover entry.
    EXPECT_TRUE(listener.atEnd.empty()) << *listener.atEnd.begin();
    for (int index = 0; index < 3; ++index) {
        // Each file must hold 1000 + index copies of its letter; for example, f2.bin holds 1002
        // 'c' characters.
        EXPECT_EQ(test_support::ReadFileBytes(folder + "f" + std::to_string(index) + ".bin"),
                  std::string(1000 + index, static_cast<char>('a' + index)));
    }
}

} // namespace
} // namespace plainhttp_test
