// What a part file left by the download engine vouches for, and how it is folded into the file's own name:
// control files written here in aria2's layout, part files with bytes that no download would leave (so a
// byte kept where it must not be shows).

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::EngineControlFile;

std::optional<nwEngineControlFacts> Read(const std::string& bytes, std::uint64_t partSize = 4096,
                                         std::int64_t knownSize = -1) {
    return nwReadEngineControl(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), partSize,
                               knownSize);
}

TEST(EngineControlFileTest, VouchesForTheFinishedPiecesFromTheStartOnly) {
    const struct {
        const char* name;
        EngineControlFile control;
        std::uint64_t vouched;
    } cases[] = {
        {"two leading pieces", EngineControlFile{}, 2048},
        {"none from the start", EngineControlFile{.finished = {false, true, true, true}}, 0},
        {"all", EngineControlFile{.finished = {true, true, true, true}, .inFlightPieces = 0}, 4096},
        {"a short last piece", EngineControlFile{.totalLength = 3500, .finished = {true, true, true, true}},
         3500},
        {"more than 8 pieces",
         EngineControlFile{
             .pieceLength = 100, .totalLength = 950, .finished = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
         900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<nwEngineControlFacts> facts = Read(c.control.Bytes());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->vouchedBytes, c.vouched);
        EXPECT_EQ(facts->totalLength, c.control.totalLength);
    }
}

TEST(EngineControlFileTest, AnythingThatDoesNotHoldTogetherVouchesForNothing) {
    const std::string whole = EngineControlFile{}.Bytes();
    // Every shorter cut, as a full disk leaves it, and a byte too many.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(Read(whole.substr(0, size))) << size;
    }
    EXPECT_FALSE(Read(whole + '\0'));
    const struct {
        const char* name;
        EngineControlFile control;
        std::uint64_t partSize;
        std::int64_t knownSize;
    } cases[] = {
        {"format version 0", EngineControlFile{.version = 0}, 4096, -1},
        {"an info hash", EngineControlFile{.infoHashLength = 20}, 4096, -1},
        {"bitfield of another length", EngineControlFile{.bitfieldLengthDelta = 1}, 4096, -1},
        {"no piece length", EngineControlFile{.pieceLength = 0}, 4096, -1},
        {"no total", EngineControlFile{.totalLength = 0, .finished = {}, .inFlightPieces = 0}, 4096, -1},
        {"a finished piece beyond the part file's end", EngineControlFile{}, 4095, -1},
        {"another total than the job's", EngineControlFile{}, 4096, 4097},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Read(c.control.Bytes(), c.partSize, c.knownSize));
    }
    EXPECT_TRUE(Read(whole, 4096, 4096));
}

// The control file the engine writes for a running download reads back as vouching for the same pieces; a
// bitfield that does not fit the pieces gives no file.
TEST(EngineControlFileTest, WrittenByTheEngineItReadsBackWithItsPieces) {
    const struct {
        const char* name;
        std::uint32_t pieceLength;
        std::uint64_t totalLength;
        std::string bitfield;
        std::uint64_t vouched; // nothing when no file is written
    } cases[] = {
        {"two of four from the start", 1024, 4096, "\xd0", 2048},
        {"all of a short last piece", 1024, 3500, "\xf0", 3500},
        {"nine of ten", 100, 950, std::string("\xff\x80", 2), 900},
        {"none", 1024, 4096, std::string("\x00", 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string control = nwEncodeEngineControl(c.pieceLength, c.totalLength, c.bitfield);
        const std::optional<nwEngineControlFacts> facts =
            Read(control, c.totalLength, static_cast<std::int64_t>(c.totalLength));
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->vouchedBytes, c.vouched);
    }
    EXPECT_EQ(nwEncodeEngineControl(1024, 4096, std::string("\xf0\x00", 2)), "");
    EXPECT_EQ(nwEncodeEngineControl(0, 4096, "\xf0"), "");
}

class EnginePartFileTest : public testing::Test {
protected:
    void Write(const std::string& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& path) const { return fs::exists(fs::symlink_status(path)); }
    void ExpectNoPartLeft() const {
        EXPECT_FALSE(Exists(nwEnginePartPath(path_)));
        EXPECT_FALSE(Exists(nwEngineControlPath(path_)));
        EXPECT_FALSE(Exists(nwEngineControlPath(path_) + "__temp"));
        EXPECT_FALSE(Exists(nwEngineControlPath(path_) + ".hmtemp"));
    }

    const std::string folder_ = test_support::currentHome().root().string() + "/";
    const std::string path_ = folder_ + "data.pak";
    // Served bytes: 'a' for the first piece, 'b' for the second, ...; zeros stand for what never arrived.
    const std::string served_ =
        std::string(1024, 'a') + std::string(1024, 'b') + std::string(1024, 'c') + std::string(1024, 'd');
    const std::string holey_ = served_.substr(0, 2048) + std::string(1024, '\0') + served_.substr(3072);
};

TEST_F(EnginePartFileTest, PartFileCutBackToItsVouchedBytesTakesTheFilesName) {
    Write(nwEnginePartPath(path_), holey_);
    Write(nwEngineControlPath(path_), EngineControlFile{}.Bytes());
    Write(nwEngineControlPath(path_) + "__temp", "");
    Write(nwEngineControlPath(path_) + ".hmtemp", "");
    nwSettleEnginePart(path_, 4096);
    EXPECT_EQ(test_support::ReadFileBytes(path_), served_.substr(0, 2048));
    ExpectNoPartLeft();
}

TEST_F(EnginePartFileTest, FilesOwnBytesWinWhenThePartFileVouchesForNoMore) {
    const struct {
        const char* name;
        std::optional<std::string> control; // nothing: no control file
        std::string held;                   // the file's own bytes (a contiguous prefix)
    } cases[] = {
        {"no control file", std::nullopt, served_.substr(0, 100)},
        {"an empty control file", "", served_.substr(0, 100)},
        {"a longer prefix of its own", EngineControlFile{}.Bytes(), served_.substr(0, 3000)},
        {"a part file vouching for nothing", EngineControlFile{.finished = {false, true, true, true}}.Bytes(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path_, c.held);
        Write(nwEnginePartPath(path_), holey_);
        if (c.control) {
            Write(nwEngineControlPath(path_), *c.control);
        }
        nwSettleEnginePart(path_, -1);
        EXPECT_EQ(test_support::ReadFileBytes(path_), c.held);
        ExpectNoPartLeft();
    }
}

TEST_F(EnginePartFileTest, NoPartFileLeavesTheFileAloneAndLinksAreNeverFollowed) {
    nwSettleEnginePart(path_, -1);
    EXPECT_FALSE(Exists(path_));

    // A link in the part file's place: dropped, its target untouched.
    const std::string target = folder_ + "elsewhere";
    Write(target, holey_);
    fs::create_symlink(target, nwEnginePartPath(path_));
    Write(nwEngineControlPath(path_), EngineControlFile{}.Bytes());
    nwSettleEnginePart(path_, -1);
    EXPECT_FALSE(Exists(path_));
    ExpectNoPartLeft();
    EXPECT_EQ(test_support::ReadFileBytes(target), holey_);

    // A link in the file's place: the part file is not renamed over it.
    fs::create_symlink(target, path_);
    Write(nwEnginePartPath(path_), holey_);
    Write(nwEngineControlPath(path_), EngineControlFile{}.Bytes());
    nwSettleEnginePart(path_, -1);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(test_support::ReadFileBytes(target), holey_);
    ExpectNoPartLeft();
}

} // namespace
