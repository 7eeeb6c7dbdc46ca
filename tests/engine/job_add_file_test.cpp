/*
 * Exercises CJob::AddFile on a job named "Game", whose folders lie in a "downloads" folder under
 * the test's temporary home. It covers the URL and folder checks, URL trimming, folder
 * normalisation to '/' separators with a trailing '/', and file names taken from the URL or given
 * by the caller. It also covers the refusal of names that could leave their folder, duplicate
 * detection that ignores letter case, and acceptance of files only while the job is Idle. FindFile
 * lookup and the byte limits of SetName and SetCode are tested at the end.
 */
#include "hivemesh/engine/job.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

class JobAddFileTest : public testing::Test {
protected:
    // The job name is set once here, so every entry added by a test carries "Game" as its jobName.
    JobAddFileTest() : base_((test_support::currentHome().root() / "downloads").string()) {
        job_.SetName("Game");
    }

    // A folder text under the test's home, with '/' at its end.
    std::string folder(const std::string& relative) const { return base_ + "/" + relative + "/"; }

    CJob job_{0};
    std::string base_;
};

TEST_F(JobAddFileTest, EntryTakesTrimmedUrlNameFromUrlAndNormalisedFolder) {
    // Backslash separators and no trailing separator; the name comes from the URL.
    const std::string given = base_ + "\\game\\data";
    // Leading space and tab and trailing CR LF are trimmed from the stored URL. An empty name
    // means the name is taken from the URL. The size 5'000'000'000 needs more than 32 bits, so it
    // must be stored whole.
    ASSERT_EQ(job_.AddFile(" \thttp://host/dir/a.bin\r\n", given.c_str(), "", 5'000'000'000LL, 1),
              HIVEMESH_OK);
    // A null name also takes the name from the URL. A '|'-joined mirror list is stored as one
    // text, and a size of -1 is kept as given.
    ASSERT_EQ(job_.AddFile("http://a/x|http://b/y.bin", given.c_str(), nullptr, -1, 0), HIVEMESH_OK);
    ASSERT_EQ(job_.AddFile("http://host/z", given.c_str(), "chosen.dat", 1, 1), HIVEMESH_OK);

    const auto& files = job_.GetFiles();
    ASSERT_EQ(files.size(), 3u);
    // Indexes count from 0 in add order, and a new entry starts with bytesDone, engineState and
    // doneState all at 0.
    const JobFileEntry& first = *files[0];
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.urlList, "http://host/dir/a.bin");
    // For example, base_ + "\\game\\data" is stored as base_ + "/game/data/".
    EXPECT_EQ(first.folder, folder("game/data"));
    EXPECT_EQ(first.fileName, "a.bin");
    EXPECT_EQ(first.jobName, "Game");
    EXPECT_EQ(first.size, 5'000'000'000LL);
    EXPECT_EQ(first.engineFlag, 1u);
    EXPECT_EQ(first.bytesDone, 0u);
    EXPECT_EQ(first.engineState, 0u);
    EXPECT_EQ(first.doneState, 0u);

    EXPECT_EQ(files[1]->index, 1u);
    EXPECT_EQ(files[1]->fileName, "y.bin"); // text after the last '/' of the whole mirror list
    EXPECT_EQ(files[1]->size, -1);
    EXPECT_EQ(files[2]->fileName, "chosen.dat");
}

TEST_F(JobAddFileTest, MissingUrlOrFolderIsRefused) {
    const std::string dir = folder("x");
    struct Case {
        const char* url;
        const char* folder;
        std::uint32_t expected;
    };
    // The URL is checked before the folder, so a null URL with a null folder still gives
    // HIVEMESH_ERR_INVALID_URL.
    for (const Case& c :
         {Case{nullptr, dir.c_str(), HIVEMESH_ERR_INVALID_URL},
          Case{"", dir.c_str(), HIVEMESH_ERR_INVALID_URL}, Case{nullptr, nullptr, HIVEMESH_ERR_INVALID_URL},
          Case{"http://h/a", nullptr, HIVEMESH_ERR_INVALID_PATH},
          Case{"http://h/a", "", HIVEMESH_ERR_INVALID_PATH}}) {
        EXPECT_EQ(job_.AddFile(c.url, c.folder, "a", 1, 1), c.expected);
    }
    EXPECT_EQ(job_.GetFileCount(), 0u);
    // A refused add must leave no folder behind on disk.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(JobAddFileTest, NamesThatCouldLeaveTheFolderAreRefused) {
    const std::string dir = folder("safe");
    struct Case {
        const char* url;
        const char* fileName;
    };
    for (const Case& c : {
             Case{"http://h/a", "."}, Case{"http://h/a", ".."}, Case{"http://h/a", "../escape.bin"},
             Case{"http://h/a", "sub/a.bin"}, Case{"http://h/a", "sub\\a.bin"}, Case{"http://h/a", "a\nb"},
             Case{"http://h/a", "a\x01"}, Case{"http://h/a", "a\x7f"},
             Case{"http://host/", ""},          // nothing after the last '/'
             Case{"no-slash-at-all", nullptr},  // no '/' at all: empty name
             Case{"http://host/..", ""},        // ".." from the URL
             Case{"http://h/..\\..\\evil", ""}, // backslashes after the last '/'
             Case{"http://h/a\tb", ""},         // control character from the URL
         }) {
        SCOPED_TRACE(std::string(c.url) + " / " + (c.fileName ? c.fileName : "(null)"));
        // Every bad name is refused with HIVEMESH_ERR_INVALID_URL, whether it came from the
        // fileName argument or from the URL's text after its last '/'.
        EXPECT_EQ(job_.AddFile(c.url, dir.c_str(), c.fileName, 1, 1), HIVEMESH_ERR_INVALID_URL);
    }
    EXPECT_EQ(job_.GetFileCount(), 0u);
    // The "../escape.bin" case must not have written anything into the parent folder.
    EXPECT_FALSE(fs::exists(base_ + "/escape.bin"));

    // Ordinary names with spaces, dots and non-ASCII letters stay allowed.
    for (const char* name : {"a b.bin", ".hidden", "..x", "게임.dat"}) {
        EXPECT_EQ(job_.AddFile("http://h/a", dir.c_str(), name, 1, 1), HIVEMESH_OK) << name;
    }
}

// Two files are the same when their folders and names match regardless of letter case. The URL
// takes no part in the match.
TEST_F(JobAddFileTest, SameFileTwiceInAnyLetterCaseIsRefused) {
    const std::string dir = folder("dup");
    ASSERT_EQ(job_.AddFile("http://h/a.bin", dir.c_str(), "", 1, 1), HIVEMESH_OK);
    EXPECT_EQ(job_.AddFile("http://h/a.bin", dir.c_str(), "", 1, 1), HIVEMESH_ERR_FAILED);
    // A different URL with the name "A.BIN" still clashes with "a.bin" in the same folder.
    EXPECT_EQ(job_.AddFile("http://mirror/other", dir.c_str(), "A.BIN", 1, 1), HIVEMESH_ERR_FAILED);
    const std::string upperFolder = base_ + "/DUP";
    // "/DUP", with no trailing '/', normalises to the folder of "dup/" when letter case is
    // ignored.
    EXPECT_EQ(job_.AddFile("http://h/a.bin", upperFolder.c_str(), "", 1, 1), HIVEMESH_ERR_FAILED);
    // The same name in another folder is another file.
    EXPECT_EQ(job_.AddFile("http://h/a.bin", folder("other").c_str(), "", 1, 1), HIVEMESH_OK);
    EXPECT_EQ(job_.GetFileCount(), 2u);
    // Refused adds use up no index, so the second accepted entry gets 1.
    EXPECT_EQ(job_.GetFiles()[1]->index, 1u);
}

TEST_F(JobAddFileTest, FilesAreTakenOnlyWhileIdle) {
    const std::string dir = folder("state");
    for (JobState state : {JobState::Running, JobState::Done}) {
        job_.SetState(state);
        // The state is tested first, before the arguments.
        EXPECT_EQ(job_.AddFile(nullptr, nullptr, nullptr, 1, 1), HIVEMESH_ERR_FAILED);
        EXPECT_EQ(job_.AddFile("http://h/a.bin", dir.c_str(), "", 1, 1), HIVEMESH_ERR_FAILED);
    }
    EXPECT_EQ(job_.GetFileCount(), 0u);
    job_.SetState(JobState::Idle); // a stopped job takes files again
    EXPECT_EQ(job_.AddFile("http://h/a.bin", dir.c_str(), "", 1, 1), HIVEMESH_OK);
}

// FindFile takes a full path, meaning the entry's folder followed by its name, and compares both
// parts without regard to letter case.
TEST_F(JobAddFileTest, FindFileLooksUpFolderAndNameInAnyLetterCase) {
    const std::string dir = folder("Find");
    ASSERT_EQ(job_.AddFile("http://h/Data.Bin", dir.c_str(), "", 1, 1), HIVEMESH_OK);
    const JobFileEntry* entry = job_.GetFiles()[0].get();
    EXPECT_EQ(job_.FindFile((dir + "Data.Bin").c_str()), entry);
    EXPECT_EQ(job_.FindFile((base_ + "/FIND/data.bin").c_str()), entry);
    EXPECT_EQ(job_.FindFile((dir + "other.bin").c_str()), nullptr);
    // An empty or null path finds nothing.
    EXPECT_EQ(job_.FindFile(""), nullptr);
    EXPECT_EQ(job_.FindFile(nullptr), nullptr);
}

// SetName keeps at most 32 bytes and SetCode at most 3, and both cut only at whole UTF-8 letters.
// With three-byte letters, the code keeps exactly one. A null argument is stored as empty.
TEST(JobSetUpTest, NameAndCodeAreCut) {
    struct Case {
        const char* given;
        std::string name; // stored by SetName (at most 32 bytes)
        std::string code; // stored by SetCode (at most 3 bytes)
    };
    const std::string forty(40, 'n');
    // Eleven three-byte letters are 33 bytes: the name keeps ten whole letters, not a broken eleventh.
    const std::string korean = "가나다라마바사아자차카";
    for (const Case& c : {Case{nullptr, "", ""}, Case{"", "", ""}, Case{"AB", "AB", "AB"},
                          Case{forty.c_str(), std::string(32, 'n'), "nnn"},
                          Case{korean.c_str(), korean.substr(0, 30), "가"}}) {
        CJob job(3);
        job.SetName(c.given);
        job.SetCode(c.given);
        EXPECT_EQ(job.GetName(), c.name);
        EXPECT_EQ(job.GetCode(), c.code);
    }
}

} // namespace
