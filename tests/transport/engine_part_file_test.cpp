// What a part file left by the download engine vouches for, and how it is folded into the file's own name:
// control files written here in aria2's layout, part files with bytes that no download would leave (so a
// byte kept where it must not be shows).

#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/support/byte_runs.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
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

// The engine's connections each fetch a long run of the file, so that its finished pieces and blocks lie
// anywhere: what is missing is every run that none of them names, and nothing more.
TEST(EngineControlFileTest, MissingRunsAreWhatNoFinishedPieceOrBlockNamesWhereverTheyLie) {
    const auto pieces = [](std::vector<bool> finished, std::vector<bool> blocks = {},
                           std::uint64_t total = 4 * k64K) {
        return *Parse(EngineControlFile{.pieceLength = k64K,
                                        .totalLength = total,
                                        .finished = std::move(finished),
                                        .inFlightBlocks = blocks}
                          .Bytes());
    };
    constexpr std::uint64_t kShortTotal = 3 * k64K + 20000;
    const struct {
        const char* name;
        nwEngineControl control;
        std::vector<nwByteRun> missing;
    } cases[] = {
        {"nothing finished", pieces({0, 0, 0, 0}), {{0, 4 * k64K}}},
        {"spread pieces", pieces({1, 0, 1, 0}), {{k64K, k64K}, {3 * k64K, k64K}}},
        {"no piece from the start", pieces({0, 1, 1, 0}), {{0, k64K}, {3 * k64K, k64K}}},
        {"missing pieces side by side make one run", pieces({1, 0, 0, 1}), {{k64K, 2 * k64K}}},
        {"every piece", pieces({1, 1, 1, 1}), {}},
        {"blocks in flight before finished pieces",
         pieces({0, 1, 0, 0}, {1, 0, 1, 1}),
         {{k16K, k16K}, {2 * k64K, 2 * k64K}}},
        {"missing blocks join the missing piece after them",
         pieces({1, 0, 0, 1}, {1, 1, 0, 0}),
         {{k64K + 2 * k16K, k64K + 2 * k16K}}},
        {"a short last piece missing", pieces({1, 1, 1, 0}, {}, kShortTotal), {{3 * k64K, 20000}}},
        {"the short last block of a last piece in flight",
         pieces({1, 1, 1, 0}, {1, 0}, kShortTotal),
         {{3 * k64K + k16K, 20000 - k16K}}},
        {"a control that does not hold together", nwEngineControl{k64K, 4 * k64K, "", {}}, {{0, 4 * k64K}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control.Missing(), c.missing);
        std::uint64_t missing = 0;
        for (const nwByteRun& run : c.missing) {
            missing += run.length;
        }
        EXPECT_EQ(c.control.HeldBytes(), c.control.totalLength - missing);
    }
}

// A run that reached the part file counts at aria2's grain: the pieces it covers whole, and of the others the
// whole blocks it covers; a piece whose blocks are all held is finished. The control stays one that aria2
// reads back.
TEST(EngineControlFileTest, AHeldRunCountsItsWholePiecesAndBlocksWhereverItLies) {
    const nwEngineControl none = nwEngineControl::Empty(4 * k64K, k64K);
    const nwEngineControl blocksInFlight = *Parse(EngineControlFile{
        .pieceLength = k64K,
        .totalLength = 4 * k64K,
        .finished = {1, 0, 0, 0},
        .inFlightBlocks = {1, 1, 0, 0}}.Bytes());
    constexpr std::uint64_t kShortTotal = 3 * k64K + 20000;
    const struct {
        const char* name;
        nwEngineControl control;
        nwByteRun run;
        std::vector<nwByteRun> missing;
    } cases[] = {
        {"a whole piece in the middle", none, {2 * k64K, k64K}, {{0, 2 * k64K}, {3 * k64K, k64K}}},
        {"a run that starts inside a block",
         none,
         {k64K + 100, k64K - 100},
         {{0, k64K + k16K}, {2 * k64K, 2 * k64K}}},
        {"a run that ends inside a block",
         none,
         {2 * k64K, 40000},
         {{0, 2 * k64K}, {2 * k64K + 2 * k16K, 2 * k64K - 2 * k16K}}},
        {"a run over two pieces that starts and ends inside blocks",
         none,
         {3 * k16K - 1, k16K + 1 + 40000},
         {{0, 3 * k16K}, {k64K + 2 * k16K, 3 * k64K - 2 * k16K}}},
        {"a run inside one block", none, {k16K + 1, k16K - 2}, {{0, 4 * k64K}}},
        {"nothing", none, {k64K, 0}, {{0, 4 * k64K}}},
        {"beyond the file", none, {4 * k64K, k64K}, {{0, 4 * k64K}}},
        {"over the file's end", none, {3 * k64K, 2 * k64K}, {{0, 3 * k64K}}},
        {"the rest of a piece in flight finishes it",
         blocksInFlight,
         {k64K + 2 * k16K, 2 * k16K},
         {{2 * k64K, 2 * k64K}}},
        {"blocks beside those in flight",
         blocksInFlight,
         {k64K + 3 * k16K, k16K},
         {{k64K + 2 * k16K, k16K}, {2 * k64K, 2 * k64K}}},
        {"the short last piece",
         nwEngineControl::Empty(kShortTotal, k64K),
         {3 * k64K, 20000},
         {{0, 3 * k64K}}},
        {"the short last block alone",
         nwEngineControl::Empty(kShortTotal, k64K),
         {3 * k64K + k16K, 20000 - k16K},
         {{0, 3 * k64K + k16K}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nwEngineControl control = c.control;
        control.HoldRun(c.run);
        EXPECT_EQ(control.Missing(), c.missing);
        const std::optional<nwEngineControl> read = Parse(nwEncodeEngineControl(control));
        EXPECT_TRUE(read && read->Missing() == c.missing) << "aria2 would read back another control";
    }
}

std::optional<nwEnginePartRecord> ParseRecord(const std::string& bytes) {
    return nwParseEnginePartRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(EnginePartRecordTest, ReadsBackAsWrittenAndAnythingElseIsNoRecord) {
    nwEnginePartRecord record;
    record.file = {1234567, 0xfeedbeef, 1797338177, 684572784};
    record.total = 4096;
    record.kept = 1500;
    record.pieces = Parse(EngineControlFile{}.Bytes());
    const std::string bytes = nwEncodeEnginePartRecord(record);
    const std::optional<nwEnginePartRecord> read = ParseRecord(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file, record.file);
    EXPECT_EQ(read->total, 4096u);
    EXPECT_EQ(read->kept, 1500u);
    EXPECT_EQ(read->VouchedBytes(), 2048u);
    EXPECT_EQ(read->LastVouchedEnd(), 4096u);
    // Every shorter cut, as a full disk leaves it, a byte too many, and another magic.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(ParseRecord(bytes.substr(0, size))) << size;
    }
    EXPECT_FALSE(ParseRecord(bytes + '\0'));
    EXPECT_FALSE(ParseRecord("HMPX" + bytes.substr(4)));
    // The device number that earlier records held after the version is not part of the identity: the same
    // file system may come up under another device node.
    std::string withDevice = bytes;
    withDevice.replace(6, 8, std::string("\0\0\0\0\0\0\x08\x01", 8));
    const std::optional<nwEnginePartRecord> earlier = ParseRecord(withDevice);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->file, record.file);

    nwEnginePartRecord unknownSize;
    unknownSize.kept = 1500;
    ASSERT_TRUE(ParseRecord(nwEncodeEnginePartRecord(unknownSize)));
    EXPECT_EQ(ParseRecord(nwEncodeEnginePartRecord(unknownSize))->VouchedBytes(), 1500u);
    const struct {
        const char* name;
        std::uint64_t total;
        std::uint64_t kept;
        std::optional<nwEngineControl> pieces;
    } broken[] = {
        {"pieces without a total", 0, 0, record.pieces},
        {"a total without pieces", 4096, 0, std::nullopt},
        {"pieces of another total", 8192, 0, record.pieces},
        {"kept bytes beyond the total", 4096, 4097, record.pieces},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nwEncodeEnginePartRecord({record.file, c.total, c.kept, c.pieces}), "");
    }
}

class EnginePartFileTest : public testing::Test {
protected:
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }
    // Nothing of the file is left in the part folder, and a part folder that holds nothing else is gone.
    void ExpectNothingLeftInThePartFolder() const {
        EXPECT_FALSE(Exists(test_support::EnginePartFolder(folder_)));
    }

    const std::string folder_ = test_support::currentHome().root().string() + "/";
    const std::string name_ = "data.pak";
    const std::string path_ = folder_ + name_;
    // Served bytes: 'a' for the first piece, 'b' for the second, ...; zeros stand for what never arrived.
    const std::string served_ =
        std::string(1024, 'a') + std::string(1024, 'b') + std::string(1024, 'c') + std::string(1024, 'd');
    const std::string holey_ = served_.substr(0, 2048) + std::string(1024, '\0') + served_.substr(3072);
};

// A part file whose record vouches for bytes from the start only is cut back to them and takes the file's
// name; whatever an end of the engine left beside it goes.
TEST_F(EnginePartFileTest, PartFileCutBackToItsVouchedBytesTakesTheFilesName) {
    EnginePartOnDisk{holey_, EngineControlFile{.finished = {1, 1, 0, 0}}.Bytes()}.Write(folder_, name_);
    const std::string parts = test_support::EnginePartFolder(folder_);
    for (const std::string& leftOver :
         {nwEngineControlName(name_) + "__temp", nwEngineTemporaryName(nwEngineControlName(name_)),
          nwEngineTemporaryName(nwEngineRecordName(name_)), nwEnginePartName(name_) + ".vouched",
          nwEnginePartName(name_) + ".kept.hmtemp"}) {
        Write(parts + leftOver, "");
    }
    nwSettleEnginePart(path_, 4096);
    EXPECT_EQ(test_support::ReadFileBytes(path_), served_.substr(0, 2048));
    ExpectNothingLeftInThePartFolder();
}

// The part file vouches for the more of its record, aria2's control file beside it and the file's own bytes
// it was given: whatever ended the engine, those bytes come back.
TEST_F(EnginePartFileTest, TheFilesOwnBytesComeBackWhateverTheControlFileSays) {
    const struct {
        const char* name;
        std::optional<std::string> pieces; // the record's
        std::optional<std::string> aria2s;
        std::string settled;
    } cases[] = {
        {"kept bytes alone", std::nullopt, std::nullopt, served_.substr(0, 1500)},
        {"beside an empty control file", std::nullopt, "", served_.substr(0, 1500)},
        {"beside aria2's control file but no pieces", std::nullopt,
         EngineControlFile{.finished = {true, true, false, false}}.Bytes(), served_.substr(0, 1500)},
        {"pieces vouching for less", EngineControlFile{.finished = {true, false, false, false}}.Bytes(),
         std::nullopt, served_.substr(0, 1500)},
        {"pieces vouching for more", EngineControlFile{.finished = {true, true, false, false}}.Bytes(),
         std::nullopt, served_.substr(0, 2048)},
        {"aria2's control file vouching for more than the record's pieces",
         EngineControlFile{.finished = {true, false, false, false}}.Bytes(),
         EngineControlFile{.finished = {true, true, false, false}}.Bytes(), served_.substr(0, 2048)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnginePartOnDisk{served_.substr(0, 1500) + holey_.substr(1500), c.pieces, 1500, c.aria2s}.Write(
            folder_, name_);
        nwSettleEnginePart(path_, -1);
        EXPECT_EQ(test_support::ReadFileBytes(path_), c.settled);
        ExpectNothingLeftInThePartFolder();
        fs::remove(path_);
    }
}

// A part file that holds no more than the file's own name, wherever its bytes lie, goes; the own name stays.
TEST_F(EnginePartFileTest, FilesOwnBytesWinWhenThePartFileVouchesForNoMore) {
    const struct {
        const char* name;
        EnginePartOnDisk left;
        std::string held; // the file's own bytes (a contiguous prefix)
        std::int64_t knownSize = -1;
    } cases[] = {
        {"no record", EnginePartOnDisk{holey_}, served_.substr(0, 100)},
        {"aria2's control file without a record",
         EnginePartOnDisk{holey_, std::nullopt, std::nullopt,
                          EngineControlFile{.finished = {1, 1, 1, 1}}.Bytes()},
         ""},
        {"a prefix of its own as long as all the part file holds",
         EnginePartOnDisk{holey_, EngineControlFile{}.Bytes()}, served_.substr(0, 3072)},
        {"a longer prefix of its own", EnginePartOnDisk{holey_, EngineControlFile{}.Bytes()},
         served_.substr(0, 3500)},
        {"a record vouching for nothing",
         EnginePartOnDisk{holey_, EngineControlFile{.finished = {0, 0, 0, 0}}.Bytes()}, ""},
        {"a record of another size than the job's",
         EnginePartOnDisk{holey_, EngineControlFile{.totalLength = 4000}.Bytes()}, "", 4096},
        {"kept bytes beyond the job's size", EnginePartOnDisk{holey_, std::nullopt, 4096}, "", 4000},
        {"a record naming pieces beyond the part file",
         EnginePartOnDisk{
             holey_, EngineControlFile{.totalLength = 8192, .finished = {1, 1, 0, 0, 0, 0, 0, 1}}.Bytes()},
         ""},
        {"a record of another part file",
         EnginePartOnDisk{holey_, EngineControlFile{}.Bytes(), std::nullopt, std::nullopt, true}, ""},
        {"a record that does not hold together",
         EnginePartOnDisk{holey_, EngineControlFile{.bitfieldLengthDelta = 1}.Bytes()}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path_, c.held);
        c.left.Write(folder_, name_);
        nwSettleEnginePart(path_, c.knownSize);
        EXPECT_EQ(test_support::ReadFileBytes(path_), c.held);
        ExpectNothingLeftInThePartFolder();
    }
}

// The engine's pieces lie anywhere in its part file: one whose record vouches for bytes beyond its first run,
// and for more than the file's own name holds, is given back as it is for the plain road to fill its holes.
// What aria2's control file beside it counted joins the record first, and the control file goes: nothing that
// aria2 saved is lost, and nothing aria2 may still write counts.
TEST_F(EnginePartFileTest, APartFileHoldingMoreThanAPrefixIsGivenBackWithAria2sCountInItsRecord) {
    const struct {
        const char* name;
        std::string own; // the file's own bytes
        EnginePartOnDisk left;
        std::vector<nwByteRun> missing;
        std::uint64_t vouched; // from byte 0 on
    } cases[] = {
        {"pieces beyond a hole",
         "",
         EnginePartOnDisk{holey_, EngineControlFile{}.Bytes()},
         {{2048, 1024}},
         2048},
        {"no piece from the start",
         "",
         EnginePartOnDisk{holey_, EngineControlFile{.finished = {0, 1, 1, 1}}.Bytes()},
         {{0, 1024}},
         0},
        {"aria2's control file naming a piece beyond a hole",
         "",
         EnginePartOnDisk{holey_, EngineControlFile{.finished = {1, 0, 0, 0}}.Bytes(), std::nullopt,
                          EngineControlFile{.finished = {1, 0, 0, 1}, .inFlightBlocks = {}}.Bytes()},
         {{1024, 2048}},
         1024},
        {"kept bytes beside a piece beyond a hole",
         "",
         EnginePartOnDisk{served_.substr(0, 1500) + holey_.substr(1500),
                          EngineControlFile{.finished = {0, 0, 0, 1}, .inFlightBlocks = {}}.Bytes(), 1500},
         {{1024, 2048}},
         1500},
        {"more than the file's own prefix",
         served_.substr(0, 3000),
         EnginePartOnDisk{holey_, EngineControlFile{}.Bytes()},
         {{2048, 1024}},
         2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        fs::remove_all(test_support::EnginePartFolder(folder_));
        if (!c.own.empty()) {
            Write(path_, c.own);
        }
        c.left.Write(folder_, name_);
        const std::string parts = test_support::EnginePartFolder(folder_);
        {
            nwFileWriter::Take take = nwFileWriter::TryTakeAt(folder_, name_);
            ASSERT_TRUE(take.writer);
            const std::optional<nwEnginePart> given = nwSettleEnginePart(*take.writer, 4096);
            ASSERT_TRUE(given && given->resume);
            EXPECT_EQ(given->resume->Missing(), c.missing);
            EXPECT_EQ(given->vouched, c.vouched);
        }
        EXPECT_FALSE(Exists(parts + nwEngineControlName(name_)));
        const std::optional<nwEnginePart> onDisk = test_support::EnginePartOf(folder_, name_, 4096);
        ASSERT_TRUE(onDisk && onDisk->resume) << "the record alone no longer vouches for the part file";
        EXPECT_EQ(onDisk->resume->Missing(), c.missing);
        EXPECT_EQ(test_support::ReadFileBytes(parts + nwEnginePartName(name_)), c.left.part);
        EXPECT_EQ(test_support::ReadFileBytes(path_), c.own) << "the file's own name changed before the fill";
    }
}

// What the plain road writes into the part file's holes joins its record at aria2's grain: a run that ends
// inside a block leaves that block missing. Once nothing is missing, the fold gives the whole part file the
// file's name.
TEST_F(EnginePartFileTest, ARunThatReachedThePartFileJoinsItsRecordAtTheGrainOfBlocks) {
    constexpr std::uint64_t kTotal = 4 * k64K;
    const std::string served = test_support::LoopbackHttpServer::generatedBytes(0, kTotal);
    std::string part = served;
    std::fill(part.begin() + k64K, part.begin() + 3 * k64K, '\0');
    EnginePartOnDisk{part, EngineControlFile{.pieceLength = k64K,
                                             .totalLength = kTotal,
                                             .finished = {1, 0, 0, 1},
                                             .inFlightBlocks = {}}
                               .Bytes()}
        .Write(folder_, name_);
    nwFileWriter::Take take = nwFileWriter::TryTakeAt(folder_, name_);
    ASSERT_TRUE(take.writer);
    std::optional<nwEnginePart> given = nwSettleEnginePart(*take.writer, kTotal);
    ASSERT_TRUE(given);
    const std::string partPath = test_support::EnginePartFolder(folder_) + nwEnginePartName(name_);
    const auto arrive = [&](const nwByteRun& run) {
        std::fstream(partPath, std::ios::binary | std::ios::in | std::ios::out)
                .seekp(static_cast<std::streamoff>(run.offset))
            << served.substr(run.offset, run.length);
        ASSERT_TRUE(nwVouchEngineRun(take.writer->Folder(), name_, *given, run));
        const std::optional<nwEnginePart> onDisk = test_support::EnginePartOf(folder_, name_, kTotal);
        ASSERT_TRUE(onDisk && onDisk->resume);
        EXPECT_EQ(onDisk->resume->Missing(), given->resume->Missing()) << "not what the record on disk says";
    };
    arrive({k64K, k64K + 40000});
    EXPECT_EQ(given->resume->Missing(), (std::vector<nwByteRun>{{2 * k64K + 2 * k16K, k64K - 2 * k16K}}));
    EXPECT_EQ(given->vouched, 2 * k64K + 2 * k16K);
    arrive({2 * k64K + 40000, k64K - 40000});
    EXPECT_EQ(given->resume->Missing(), (std::vector<nwByteRun>{{2 * k64K + 2 * k16K, k16K}}));
    arrive({2 * k64K + 2 * k16K, k16K});
    EXPECT_TRUE(given->resume->Missing().empty());
    EXPECT_EQ(given->vouched, kTotal);
    ASSERT_TRUE(nwFoldEnginePart(take.writer->Folder(), name_, *given));
    EXPECT_TRUE(test_support::ReadFileBytes(path_) == served);
}

// A part file that is cut or folded never leaves a record vouching beyond the cut: bytes that come later at
// the same offsets, such as a connection of aria2 filling the file's last piece with the pieces between
// still missing, are not taken for the ones vouched before.
TEST_F(EnginePartFileTest, ACutPartFileVouchesForNothingBeyondTheCutWhateverFillsItLater) {
    const std::string control = EngineControlFile{.finished = {1, 1, 0, 1}}.Bytes();
    EnginePartOnDisk{holey_, control, 100, control}.Write(folder_, name_);
    const nwEnginePartFolder folder = *nwEnginePartFolder::Open(folder_, false);
    const nwEnginePart before = nwEnginePart::Read(folder, name_, 4096);
    ASSERT_EQ(before.vouched, 2048u);
    ASSERT_TRUE(nwCutEnginePart(folder, name_, before, 1500));
    EXPECT_EQ(test_support::ReadFileBytes(test_support::EnginePartFolder(folder_) + nwEnginePartName(name_)),
              served_.substr(0, 1500));
    EXPECT_FALSE(Exists(test_support::EnginePartFolder(folder_) + nwEngineControlName(name_)));
    std::ofstream(test_support::EnginePartFolder(folder_) + nwEnginePartName(name_),
                  std::ios::binary | std::ios::app)
        << std::string(3072 - 1500, '\0') << served_.substr(3072);
    for (const std::int64_t knownSize : {std::int64_t{-1}, std::int64_t{4096}}) {
        const nwEnginePart after = nwEnginePart::Read(folder, name_, knownSize);
        EXPECT_EQ(after.vouched, 1500u);
        ASSERT_TRUE(after.resume);
        EXPECT_EQ(after.resume->LastVouchedEnd(), 1024u) << "aria2 would take no piece beyond the cut";
    }
}

// The part folder goes when its last user lets go of it empty, never under a user: users that come and go
// side by side (each a download of the engine or a settle of the library, in one process or several) always
// find it there to write in, whichever step of their opening another's removal falls between.
TEST_F(EnginePartFileTest, APartFolderGoesWithItsLastUserAndNeverUnderAnother) {
    {
        const nwEnginePartFolder first = *nwEnginePartFolder::Open(folder_, true);
        { const nwEnginePartFolder second = *nwEnginePartFolder::Open(folder_, true); }
        EXPECT_TRUE(Exists(test_support::EnginePartFolder(folder_))) << "gone while another user holds it";
    }
    ExpectNothingLeftInThePartFolder();

    constexpr int kUsers = 4;
    constexpr int kRounds = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> users;
    for (int user = 0; user < kUsers; ++user) {
        users.emplace_back([&, user] {
            const std::string name = "file" + std::to_string(user);
            for (int round = 0; round < kRounds; ++round) {
                const std::optional<nwEnginePartFolder> folder = nwEnginePartFolder::Open(folder_, true);
                const int fd =
                    folder ? openat(folder->PartsFd(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                           : -1;
                failures += fd < 0;
                if (fd >= 0) {
                    close(fd);
                    unlinkat(folder->PartsFd(), name.c_str(), 0);
                }
            }
        });
    }
    for (std::thread& user : users) {
        user.join();
    }
    EXPECT_EQ(failures, 0) << "a user found its part folder removed under it";
    ExpectNothingLeftInThePartFolder();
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
