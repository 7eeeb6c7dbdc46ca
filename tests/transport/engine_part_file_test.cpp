// What a part file left by the download engine vouches for, and how it is folded into the file's own name:
// control files written here in aria2's layout, part files with bytes that no download would leave (so a
// byte kept where it must not be shows).

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::EngineControlFile;
using test_support::EnginePartOnDisk;

constexpr std::uint32_t k64K = 64 * 1024;
constexpr std::uint32_t k16K = 16 * 1024;

std::optional<nwEngineControl> Parse(const std::string& bytes) {
    return nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(EngineControlFileTest, VouchesForTheFinishedPiecesThenTheFinishedBlocksFromTheStart) {
    const struct {
        const char* name;
        EngineControlFile control;
        std::uint64_t vouched;
    } cases[] = {
        {"two leading pieces", EngineControlFile{}, 2048},
        {"none from the start", EngineControlFile{.finished = {false, true, true, true}}, 0},
        {"all", EngineControlFile{.finished = {true, true, true, true}, .inFlightBlocks = {}}, 4096},
        {"a short last piece",
         EngineControlFile{.totalLength = 3500, .finished = {true, true, true, true}, .inFlightBlocks = {}},
         3500},
        {"more than 8 pieces",
         EngineControlFile{
             .pieceLength = 100, .totalLength = 950, .finished = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
         900},
        {"the leading blocks of the piece in flight",
         EngineControlFile{.pieceLength = k64K,
                           .totalLength = 4 * k64K,
                           .finished = {true, false, false, true},
                           .inFlightBlocks = {true, true, false, true}},
         k64K + 2 * k16K},
        {"every block of the piece in flight",
         EngineControlFile{.pieceLength = k64K,
                           .totalLength = 4 * k64K,
                           .finished = {true, false, false, false},
                           .inFlightBlocks = {true, true, true, true}},
         2 * k64K},
        {"every block of a short last piece in flight",
         EngineControlFile{.pieceLength = k64K,
                           .totalLength = k64K + 20000,
                           .finished = {true, false},
                           .inFlightBlocks = {true, true}},
         k64K + 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<nwEngineControl> control = Parse(c.control.Bytes());
        ASSERT_TRUE(control);
        EXPECT_EQ(control->VouchedBytes(), c.vouched);
        EXPECT_EQ(control->totalLength, c.control.totalLength);
    }
}

TEST(EngineControlFileTest, AnythingThatDoesNotHoldTogetherIsNoControlFile) {
    const std::string whole = EngineControlFile{}.Bytes();
    // Every shorter cut, as a full disk leaves it, and a byte too many.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(Parse(whole.substr(0, size))) << size;
    }
    EXPECT_FALSE(Parse(whole + '\0'));
    const struct {
        const char* name;
        EngineControlFile control;
    } cases[] = {
        {"format version 0", EngineControlFile{.version = 0}},
        {"an info hash", EngineControlFile{.infoHashLength = 20}},
        {"bitfield of another length", EngineControlFile{.bitfieldLengthDelta = 1}},
        {"block bitfield of another length", EngineControlFile{.blocksLengthDelta = 1}},
        {"no piece length", EngineControlFile{.pieceLength = 0}},
        {"no total", EngineControlFile{.totalLength = 0, .finished = {}, .inFlightBlocks = {}}},
        {"a piece in flight beyond the file's", EngineControlFile{.finished = {true, true, true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Parse(c.control.Bytes()));
    }
}

// The engine writes control files itself, while a download runs and to count bytes it kept from the file's
// own name: they read back as they were made, at aria2's grain.
TEST(EngineControlFileTest, BytesHeldReadBackAtTheGrainOfPiecesAndBlocks) {
    const nwEngineControl none{k64K, 4 * k64K, std::string(1, '\0'), {}};
    const struct {
        const char* name;
        nwEngineControl control;
        std::uint64_t held;
        std::uint64_t vouched;
    } cases[] = {
        {"nothing held", none, 0, 0},
        {"whole blocks of the first piece", none, 40000, 2 * k16K},
        {"a piece and blocks of the next", none, k64K + 40000, k64K + 2 * k16K},
        {"exactly two pieces", none, 2 * k64K, 2 * k64K},
        {"the whole file", none, 4 * k64K, 4 * k64K},
        {"more than the file", none, 5 * k64K, 4 * k64K},
        {"less than the finished pieces",
         *Parse(EngineControlFile{.pieceLength = k64K,
                                  .totalLength = 4 * k64K,
                                  .finished = {1, 1, 0, 0},
                                  .inFlightBlocks = {1, 0, 0, 0}}
                    .Bytes()),
         k16K, 2 * k64K + k16K},
        {"blocks beside those in flight",
         *Parse(EngineControlFile{.pieceLength = k64K,
                                  .totalLength = 4 * k64K,
                                  .finished = {1, 0, 0, 0},
                                  .inFlightBlocks = {0, 0, 1, 1}}
                    .Bytes()),
         k64K + 2 * k16K, 2 * k64K},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nwEngineControl control = c.control;
        control.Hold(c.held);
        const std::optional<nwEngineControl> read = Parse(nwEncodeEngineControl(control));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->VouchedBytes(), c.vouched);
    }
    const nwEngineControl running{1024, 4096, "\xd0", {}};
    ASSERT_TRUE(Parse(nwEncodeEngineControl(running)));
    EXPECT_EQ(Parse(nwEncodeEngineControl(running))->VouchedBytes(), 2048u);
    EXPECT_EQ(nwEncodeEngineControl({1024, 4096, std::string("\xf0\x00", 2), {}}), "");
    EXPECT_EQ(nwEncodeEngineControl({0, 4096, "\xf0", {}}), "");
    // A control that does not hold together is not changed by what is held.
    for (nwEngineControl broken :
         {nwEngineControl{1024, 4096, "", {}}, nwEngineControl{0, 4096, "\xf0", {}}}) {
        const nwEngineControl before = broken;
        broken.Hold(4096);
        EXPECT_EQ(broken.bitfield, before.bitfield);
        EXPECT_TRUE(broken.inFlight.empty());
    }
}

class EnginePartFileTest : public testing::Test {
protected:
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }
    void ExpectNothingLeftInThePartFolder() const {
        const std::string parts = test_support::EnginePartFolder(folder_);
        EXPECT_TRUE(!Exists(parts) || fs::is_empty(parts));
    }

    const std::string folder_ = test_support::currentHome().root().string() + "/";
    const std::string name_ = "data.pak";
    const std::string path_ = folder_ + name_;
    // Served bytes: 'a' for the first piece, 'b' for the second, ...; zeros stand for what never arrived.
    const std::string served_ =
        std::string(1024, 'a') + std::string(1024, 'b') + std::string(1024, 'c') + std::string(1024, 'd');
    const std::string holey_ = served_.substr(0, 2048) + std::string(1024, '\0') + served_.substr(3072);
};

TEST_F(EnginePartFileTest, PartFileCutBackToItsVouchedBytesTakesTheFilesName) {
    EnginePartOnDisk{holey_, EngineControlFile{}.Bytes()}.Write(folder_, name_);
    const std::string parts = test_support::EnginePartFolder(folder_);
    for (const std::string& leftOver :
         {nwEngineControlName(name_) + "__temp", nwEngineTemporaryName(nwEngineControlName(name_)),
          nwEngineTemporaryName(nwEngineVouchedName(name_)),
          nwEngineTemporaryName(nwEngineKeptName(name_))}) {
        Write(parts + leftOver, "");
    }
    nwSettleEnginePart(path_, 4096);
    EXPECT_EQ(test_support::ReadFileBytes(path_), served_.substr(0, 2048));
    ExpectNothingLeftInThePartFolder();
}

// The part file vouches for the more of its control file and the file's own bytes it was given: whatever
// ended the engine, those bytes come back.
TEST_F(EnginePartFileTest, TheFilesOwnBytesComeBackWhateverTheControlFileSays) {
    const struct {
        const char* name;
        std::optional<std::string> control;
        std::uint64_t kept;
        std::string settled;
        std::optional<std::string> vouched = std::nullopt; // the engine's own control file
    } cases[] = {
        {"no control file", std::nullopt, 1500, served_.substr(0, 1500)},
        {"an empty control file", "", 1500, served_.substr(0, 1500)},
        {"a control file vouching for less",
         EngineControlFile{.finished = {true, false, false, true}}.Bytes(), 1500, served_.substr(0, 1500)},
        {"a control file vouching for more",
         EngineControlFile{.finished = {true, true, false, false}}.Bytes(), 1500, served_.substr(0, 2048)},
        {"the engine's own control file vouching for more than aria2's",
         EngineControlFile{.finished = {true, false, false, false}}.Bytes(), 1500, served_.substr(0, 2048),
         EngineControlFile{.finished = {true, true, false, false}}.Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnginePartOnDisk{served_.substr(0, 1500) + holey_.substr(1500), c.control, c.kept, c.vouched}.Write(
            folder_, name_);
        nwSettleEnginePart(path_, -1);
        EXPECT_EQ(test_support::ReadFileBytes(path_), c.settled);
        ExpectNothingLeftInThePartFolder();
        fs::remove(path_);
    }
}

TEST_F(EnginePartFileTest, FilesOwnBytesWinWhenThePartFileVouchesForNoMore) {
    const struct {
        const char* name;
        std::optional<std::string> control; // nothing: no control file
        std::string held;                   // the file's own bytes (a contiguous prefix)
        std::int64_t knownSize = -1;
    } cases[] = {
        {"no control file", std::nullopt, served_.substr(0, 100)},
        {"an empty control file", "", served_.substr(0, 100)},
        {"a longer prefix of its own", EngineControlFile{}.Bytes(), served_.substr(0, 3000)},
        {"a part file vouching for nothing", EngineControlFile{.finished = {false, true, true, true}}.Bytes(),
         ""},
        {"a control file of another size than the job's", EngineControlFile{.totalLength = 4000}.Bytes(), "",
         4096},
        {"a control file naming pieces beyond the part file",
         EngineControlFile{.totalLength = 8192, .finished = {1, 1, 0, 0, 0, 0, 0, 1}}.Bytes(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path_, c.held);
        EnginePartOnDisk{holey_, c.control}.Write(folder_, name_);
        nwSettleEnginePart(path_, c.knownSize);
        EXPECT_EQ(test_support::ReadFileBytes(path_), c.held);
        ExpectNothingLeftInThePartFolder();
    }
}

// Only a folder of this user's alone holds part files: one another user could write, or a link in its place,
// is never read; and a file's own name that is not this user's regular file is left as it is.
TEST_F(EnginePartFileTest, PartFoldersAndOwnNamesThatAreNotOursAreLeftAlone) {
    const std::string parts = test_support::EnginePartFolder(folder_);
    const std::string elsewhere = folder_ + "elsewhere/";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a part folder others may write", [&] { fs::permissions(parts, fs::perms::all); }},
        {"a link in the part folder's place",
         [&] {
             fs::rename(parts, elsewhere);
             fs::create_symlink(elsewhere, fs::path(parts).parent_path());
         }},
        {"a link in the file's place", [&] { fs::create_symlink(folder_ + "target", path_); }},
        {"a folder in the file's place", [&] { fs::create_directory(path_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(folder_ + "target", "untouched");
        EnginePartOnDisk{holey_, EngineControlFile{}.Bytes()}.Write(folder_, name_);
        c.plant();
        nwSettleEnginePart(path_, -1);
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + "target"), "untouched");
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path_)));
        EXPECT_EQ(test_support::ReadFileBytes((fs::exists(elsewhere) ? elsewhere : parts) +
                                              nwEnginePartName(name_)),
                  holey_);
        fs::remove_all(path_);
        fs::remove_all(fs::path(parts).parent_path());
        fs::remove_all(elsewhere);
    }
}

TEST_F(EnginePartFileTest, NoPartFileLeavesTheFileAloneAndLinksInThePartFolderAreNeverFollowed) {
    nwSettleEnginePart(path_, -1);
    EXPECT_FALSE(Exists(path_));

    const std::string target = folder_ + "elsewhere";
    Write(target, holey_);
    EnginePartOnDisk{"", EngineControlFile{}.Bytes()}.Write(folder_, name_);
    const std::string part = test_support::EnginePartFolder(folder_) + nwEnginePartName(name_);
    fs::remove(part);
    fs::create_symlink(target, part);
    nwSettleEnginePart(path_, -1);
    EXPECT_FALSE(Exists(path_));
    ExpectNothingLeftInThePartFolder();
    EXPECT_EQ(test_support::ReadFileBytes(target), holey_);
}

} // namespace
