// How the engine readies a file's part file before aria2 takes it, and gives the file its name after: from
// each state a download may have left, the bytes the file had stay, in the file or counted in its part file.

#include "localengine/engine_part_files.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using test_support::EngineControlFile;
using test_support::EnginePartOnDisk;

// Fixture for tests that each work on one file, data.pak, in Download/game under the test home's
// root. Its part file lives in the folder that test_support::EnginePartFolder gives for that
// download folder.
class EnginePartFilesTest : public testing::Test {
protected:
    // Opens the part folder anew on each call. Tests keep the returned value while they prepare or
    // finish, because the empty part folder goes once its last holder lets go of it.
    nwEnginePartFolder Folder() const { return *nwEnginePartFolder::Open(folder_, true); }
    // A missing file reads as the empty string, which is how the cases below expect "no file"
    // after preparing.
    std::string Own() const { return test_support::ReadFileBytes(folder_ + name_); }
    std::string Part() const {
        return test_support::ReadFileBytes(test_support::EnginePartFolder(folder_) + nwEnginePartName(name_));
    }
    void WriteOwn(const std::string& bytes) const {
        // The folder is created each time because every case of the table test removes it first.
        fs::create_directories(folder_);
        std::ofstream(folder_ + name_, std::ios::binary) << bytes;
    }

    const std::string folder_ = test_support::currentHome().root().string() + "/Download/game/";
    const std::string name_ = "data.pak";
    // Served bytes: 'a' for the first piece of 1024, 'b' for the second, ...
    const std::string served_ =
        std::string(1024, 'a') + std::string(1024, 'b') + std::string(1024, 'c') + std::string(1024, 'd');
};

// Each case lays out a starting state, calls PrepareEnginePart once, and checks the start it
// chose, the bytes it held and both files' bytes afterwards.
TEST_F(EnginePartFilesTest, FromEachStateTheDownloadBeginsWithTheBytesTheFileHad) {
    const struct {
        const char* name;
        std::string own;                      // the file's own bytes; empty: none
        std::optional<EnginePartOnDisk> left; // what an earlier download left
        // -1 means the job's size is unknown; otherwise it is the size the download must reach,
        // and a record of another total size is discarded.
        std::int64_t knownSize;
        EnginePartStart start;
        std::uint64_t held; // the bytes from byte 0 on the download begins with
        // Expected bytes at the own name and in the part file after preparing; "" also stands for
        // no file.
        std::string ownAfter;
        std::string partAfter;
    } cases[] = {
        {"nothing yet", "", std::nullopt, 4096, EnginePartStart::Download, 0, "", ""},
        {"a prefix moves into the part file", served_.substr(0, 1500), std::nullopt, -1,
         EnginePartStart::Download, 1500, "", served_.substr(0, 1500)},
        {"a whole file of unknown size moves too", served_, std::nullopt, -1, EnginePartStart::Download, 4096,
         "", served_},
        {"a whole file of the job's size is complete", served_, std::nullopt, 4096, EnginePartStart::Complete,
         0, served_, ""},
        {"a part file vouching for more goes on", served_.substr(0, 100),
         EnginePartOnDisk{served_.substr(0, 3000), EngineControlFile{.finished = {1, 1, 0, 0}}.Bytes()}, 4096,
         EnginePartStart::Download, 2048, served_.substr(0, 100), served_.substr(0, 3000)},
        {"a part file without a control file is cut to its kept bytes", "",
         EnginePartOnDisk{served_.substr(0, 1500) + std::string(500, '\0'), std::nullopt, 1500}, -1,
         EnginePartStart::Download, 1500, "", served_.substr(0, 1500)},
        {"the file's own bytes win over a part file vouching for fewer", served_.substr(0, 3000),
         EnginePartOnDisk{served_, EngineControlFile{.finished = {1, 1, 0, 0}}.Bytes()}, -1,
         EnginePartStart::Download, 3000, "", served_.substr(0, 3000)},
        // aria2 fetches a long run of the file on each connection: its finished pieces lie anywhere, and
        // count wherever they lie.
        {"a part file with pieces beyond a hole goes on, however few it holds from the start", "",
         EnginePartOnDisk{served_, EngineControlFile{.finished = {0, 1, 0, 1}}.Bytes()}, 4096,
         EnginePartStart::Download, 0, "", served_},
        {"a part file holding more than the file's own bytes goes on, though fewer from the start",
         served_.substr(0, 3000), EnginePartOnDisk{served_, EngineControlFile{}.Bytes()}, -1,
         EnginePartStart::Download, 2048, served_.substr(0, 3000), served_},
        {"a part file whose record is of another size starts over", "",
         EnginePartOnDisk{served_, EngineControlFile{.totalLength = 4000}.Bytes()}, 4096,
         EnginePartStart::Download, 0, "", ""},
        {"a file's own name holding more than the job's size is left until the download replaces it",
         served_ + "more", std::nullopt, 4096, EnginePartStart::Download, 0, served_ + "more", ""},
        {"without the job's size, the record's tells that an own name holding more is no prefix",
         served_ + "more",
         EnginePartOnDisk{served_.substr(0, 3000), EngineControlFile{.finished = {1, 1, 0, 0}}.Bytes()}, -1,
         EnginePartStart::Download, 2048, served_ + "more", served_.substr(0, 3000)},
        {"kept bytes beyond the job's size start over too", served_ + "more",
         EnginePartOnDisk{served_ + "more", std::nullopt, 4100}, 4096, EnginePartStart::Download, 0,
         served_ + "more", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the download folder so nothing from the previous case carries over.
        fs::remove_all(folder_);
        // An empty own string lays out no file at all, not an empty file.
        if (!c.own.empty()) {
            WriteOwn(c.own);
        }
        if (c.left) {
            c.left->Write(folder_, name_);
        }
        // Snapshot of the part state before preparing, used to check that a part file that goes on
        // keeps its missing pieces.
        const std::optional<nwEnginePart> before = test_support::EnginePartOf(folder_, name_, c.knownSize);
        const nwEnginePartFolder folder = Folder();
        const EnginePartReady ready = PrepareEnginePart(folder, name_, c.knownSize, false);
        EXPECT_EQ(ready.start, c.start);
        // held counts vouched bytes from byte 0 on. With pieces of 1024 and finished {1,1,0,0}, it
        // is 2048 even though the part file holds 3000 bytes. With {0,1,0,1}, it is 0, because
        // piece 0 is missing.
        EXPECT_EQ(ready.held, c.held);
        EXPECT_EQ(Own(), c.ownAfter);
        EXPECT_EQ(Part(), c.partAfter);
        if (c.start == EnginePartStart::Download) {
            const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, name_, c.knownSize);
            // A missing part counts as 0 vouched, so a download starting from nothing expects no
            // part state at all.
            EXPECT_EQ(part ? part->vouched : 0, c.held) << "what an end right now would keep";
            // Checked only when the left part file survived byte for byte and had a resume record.
            // The set of missing pieces must stay equal, so prepare neither drops vouched pieces
            // nor adds ones without bytes.
            if (before && before->resume && c.left && Part() == c.left->part) {
                ASSERT_TRUE(part && part->resume);
                EXPECT_EQ(part->resume->Missing(), before->resume->Missing())
                    << "a part file that goes on lost pieces it vouched for";
            }
        }
    }
}

// The file's bytes counted in the part file stay counted in the control file aria2 resumes from.
TEST_F(EnginePartFilesTest, KeptBytesJoinTheControlFileAria2ResumesFrom) {
    // Four pieces of 64 KiB, with a control file marking only the last one finished and a kept
    // count of 100000 bytes.
    const std::uint32_t k64K = 64 * 1024;
    const std::string bytes(4 * k64K, 'x');
    EnginePartOnDisk{
        bytes,
        EngineControlFile{
            .pieceLength = k64K, .totalLength = 4 * k64K, .finished = {0, 0, 0, 1}, .inFlightBlocks = {}}
            .Bytes(),
        100000}
        .Write(folder_, name_);
    // The known size equals the record's total length, so the record is not discarded as another
    // size.
    const EnginePartReady ready = PrepareEnginePart(Folder(), name_, 4 * k64K, false);
    EXPECT_EQ(ready.start, EnginePartStart::Download);
    // Read back from the part folder after preparing, so this checks what prepare left for aria2,
    // not the laid-out input.
    const std::string control =
        test_support::ReadFileBytes(test_support::EnginePartFolder(folder_) + nwEngineControlName(name_));
    const std::optional<nwEngineControl> parsed =
        nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(control.data()), control.size());
    ASSERT_TRUE(parsed);
    // 100000 kept bytes are one whole 64 KiB piece plus 34464 bytes of the next, which hold two
    // whole 16384-byte blocks. That gives 65536 + 32768 = 98304.
    EXPECT_EQ(parsed->VouchedBytes(), k64K + 2 * 16384u);
}

TEST_F(EnginePartFilesTest, StartingOverLeavesTheFilesOwnNameUntilTheDownloadReplacesIt) {
    WriteOwn(served_.substr(0, 1500));
    EnginePartOnDisk{served_, EngineControlFile{}.Bytes(), 1500}.Write(folder_, name_);
    {
        const nwEnginePartFolder folder = Folder();
        // With true as the last argument, prepare empties the part folder but leaves the own
        // file's 1500 bytes in place.
        EXPECT_EQ(PrepareEnginePart(folder, name_, -1, true).start, EnginePartStart::Download);
        EXPECT_EQ(Own(), served_.substr(0, 1500));
        EXPECT_TRUE(fs::is_empty(test_support::EnginePartFolder(folder_)));

        // Writes the whole served bytes into the part file, as a finished download would leave
        // them.
        std::ofstream(test_support::EnginePartFolder(folder_) + nwEnginePartName(name_), std::ios::binary)
            << served_;
        // A part file of another length than the file's known size is no whole file: it keeps its place.
        EXPECT_FALSE(FinishEnginePart(folder, name_, static_cast<std::int64_t>(served_.size()) + 1));
        EXPECT_EQ(Own(), served_.substr(0, 1500));
        // With the matching size, finish moves the part file onto the own name, replacing the
        // 1500-byte prefix.
        EXPECT_TRUE(FinishEnginePart(folder, name_, static_cast<std::int64_t>(served_.size())));
        EXPECT_EQ(Own(), served_);
        EXPECT_TRUE(fs::is_empty(test_support::EnginePartFolder(folder_)));
    }
    // Let go of by its last holder, the empty part folder goes.
    EXPECT_FALSE(fs::exists(test_support::EnginePartFolder(folder_)));
}

TEST_F(EnginePartFilesTest, AFilesOwnNameThatIsNotThisUsersRegularFileIsRefused) {
    fs::create_directories(folder_);
    // The own name is a symlink to a target that does not exist.
    fs::create_symlink(folder_ + "elsewhere", folder_ + name_);
    EXPECT_EQ(PrepareEnginePart(Folder(), name_, -1, false).start, EnginePartStart::Refused);
    std::ofstream(test_support::EnginePartFolder(folder_) + nwEnginePartName(name_), std::ios::binary)
        << served_;
    // Even with a whole part file present, finish does not rename over the link or create its
    // target.
    EXPECT_FALSE(FinishEnginePart(Folder(), name_, -1));
    EXPECT_TRUE(fs::is_symlink(folder_ + name_));
    EXPECT_FALSE(fs::exists(folder_ + "elsewhere"));
}

// A second name of a file elsewhere at the file's own name: whole or partial, the engine would take that
// file's bytes as the download's and write into it.
TEST_F(EnginePartFilesTest, AFilesOwnNameWithASecondNameIsRefused) {
    // A file outside the download folder; the hard link below gives it a link count of 2.
    const std::string other = test_support::currentHome().root().string() + "/other.bin";
    std::ofstream(other, std::ios::binary) << served_;
    fs::create_directories(folder_);
    fs::create_hard_link(other, folder_ + name_);
    // Covers an unknown size, exactly the linked file's size and twice it, so the linked bytes
    // would count as whole or as a prefix. Every case is refused.
    for (const std::int64_t knownSize : {std::int64_t{-1}, static_cast<std::int64_t>(served_.size()),
                                         static_cast<std::int64_t>(served_.size() * 2)}) {
        SCOPED_TRACE(knownSize);
        EXPECT_EQ(PrepareEnginePart(Folder(), name_, knownSize, false).start, EnginePartStart::Refused);
    }
    // Neither the link nor the other file's bytes are touched by the refused prepares.
    EXPECT_EQ(fs::hard_link_count(other), 2u);
    EXPECT_EQ(test_support::ReadFileBytes(other), served_);
}

} // namespace
