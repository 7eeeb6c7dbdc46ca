/*
 * Checks that ExtractArchive unpacks 7z and ZIP archives held in memory into a folder: contents
 * byte for byte, file modes, hostile names kept inside, links neither made nor followed, running
 * or read-only files replaced, entry and size limits, damaged input, and result codes. Each test
 * calls Target, which makes a fresh jail folder and returns its "engine" subfolder as the
 * extraction target. Tree then lists what landed in the target, and Outside lists anything that
 * landed beside it. Outside reads jail_, so it only means something after Target has been called,
 * and it always looks at the most recent jail.
 */
#include "hivemesh/engine/extract/archive_extraction.h"
#include "hivemesh/engine/extract/seven_zip_extract_action.h"
#include "port/spawned_process.h"
#include "tests/port/child_gate.h"
#include "tests/support/file_bytes.h"
#include "tests/support/seven_zip_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::CraftedEntry;
using test_support::SevenZipFixtureEntry;
using test_support::ZipFixtureEntry;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr std::size_t kMiB = 1024 * 1024;

// Every file and link below `folder`, relative to it, with its content (a link: "-> target"); nothing when
// the folder is missing.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    // Only regular files and links go into the map; folders never do. That is why tests check
    // empty folders with fs::is_directory or fs::exists instead.
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder))
        return tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string name = item.path().lexically_relative(folder).string();
        // The link test comes first because directory_entry::is_regular_file follows links.
        // Without it, a link to a file would show its target's content. The iterator does not
        // enter folder links by default, so a planted folder link shows up as one "->" item.
        if (item.is_symlink())
            tree[name] = "-> " + fs::read_symlink(item.path()).string();
        else if (item.is_regular_file())
            tree[name] = test_support::ReadFileBytes(item.path());
    }
    return tree;
}

mode_t ModeOf(const fs::path& path) {
    // lstat does not follow a link, so a link's own mode is read. The 07777 mask keeps the
    // permission, setuid, setgid and sticky bits and drops the file type.
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// limits defaults to a value-initialised ArchiveLimits. The folder is passed with a trailing "/",
// which each test's target lacks.
std::uint32_t Extract(std::uint32_t kind, const std::string& archive, const fs::path& folder,
                      const ArchiveLimits& limits = {}) {
    return ExtractArchive(kind, reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(),
                          folder.string() + "/", limits);
}

// A few bytes that make a file a program here.
const std::string kProgram = std::string{'\x7f', 'E', 'L', 'F', 2, 1, 1} + std::string(300, '\0');

// Every test here extracts into a folder from Target, so a fresh jail per call keeps the cases
// apart.
class ArchiveExtractionTest : public ::testing::Test {
protected:
    // A fresh folder `name` inside a fresh "jail" folder, so that anything written beside it shows.
    fs::path Target(const std::string& name) {
        // jail_ is reassigned on every call, so earlier jails are no longer seen by Outside. Each
        // name needs its own call to keep its jail separate.
        jail_ = test_support::currentHome().root() / ("jail-" + name);
        fs::create_directories(jail_);
        return jail_ / "engine";
    }
    // Whatever the extraction left outside the target folder.
    std::map<std::string, std::string> Outside() {
        std::map<std::string, std::string> outside = Tree(jail_);
        // rfind with position 0 is a prefix test: it drops every item under the target "engine/"
        // and keeps the rest of the jail.
        std::erase_if(outside, [](const auto& item) { return item.first.rfind("engine/", 0) == 0; });
        return outside;
    }

    fs::path jail_;
};

// The entry flagged true is the one expected back read-only (0444). The "empty/" folder entry is
// expected not to appear at all.
const std::vector<SevenZipFixtureEntry> kTree = {
    {"bin/prog", kProgram},
    {"bin/lib/helper.dll", std::string(200000, 'h')},
    {"한글/문서.txt", "한국어 내용"},
    {"readme.txt", "read me", true},
    {"run.sh", "#!/bin/sh\necho hi\n"},
    {"empty/", ""},
    {"zero.bin", ""},
};

TEST_F(ArchiveExtractionTest, SevenZipArchivesUnpackByteIdenticalWithEveryMethod) {
    struct Case {
        const char* what;
        std::vector<std::string> switches;
    };
    // BCJ2 has four coders; the -mb switches bind its three extra output streams to coders 1 to 3.
    const Case cases[] = {
        {"LZMA", {"-m0=LZMA"}},
        {"LZMA2", {"-m0=LZMA2"}},
        {"BCJ and LZMA2", {"-m0=BCJ", "-m1=LZMA2"}},
        {"BCJ2", {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2", "-mb0s2:3"}},
        {"not solid", {"-m0=LZMA2", "-ms=off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = Target(c.what);
        // The current folder is recorded before extraction and compared after it.
        const char* before = getcwd(nullptr, 0);
        ASSERT_EQ(Extract(ARCHIVE_KIND_7Z, test_support::MakeSevenZipArchive(kTree, c.switches), target),
                  EXTRACT_UPDATE_DONE);
        char* after = getcwd(nullptr, 0);
        EXPECT_STREQ(before, after); // the process's current folder is never changed
        std::free(const_cast<char*>(before));
        std::free(after);

        const std::map<std::string, std::string> expected = {
            {"bin/prog", kProgram},
            {"bin/lib/helper.dll", std::string(200000, 'h')},
            {"한글/문서.txt", "한국어 내용"},
            {"readme.txt", "read me"},
            {"run.sh", "#!/bin/sh\necho hi\n"},
            {"zero.bin", ""},
        };
        EXPECT_EQ(Tree(target), expected);
        // Expected modes: the program bytes and the "#!" script come back 0755, the plain data
        // file 0644, and the entry flagged read-only 0444.
        EXPECT_EQ(ModeOf(target / "bin/prog"), 0755u);
        EXPECT_EQ(ModeOf(target / "run.sh"), 0755u);
        EXPECT_EQ(ModeOf(target / "bin/lib/helper.dll"), 0644u);
        EXPECT_EQ(ModeOf(target / "readme.txt"), 0444u);
        EXPECT_FALSE(fs::exists(target / "empty")); // folders come only with their files
        EXPECT_THAT(Outside(), IsEmpty());
    }
}

TEST_F(ArchiveExtractionTest, ZipArchivesUnpackByteIdentical) {
    const fs::path target = Target("zip");
    // The third field is a DOS attribute: 0x10 marks a folder and 0x01 read-only.
    const std::string archive = test_support::MakeZipArchive({
        {"bin/", "", 0x10},
        {"bin/prog", kProgram},
        {"한글/문서.txt", "한국어 내용"},
        {"readme.txt", "read me", 0x01},
        {"big.bin", std::string(100000, 'b')},
        {"empty/", "", 0x10},
    });
    ASSERT_EQ(Extract(ARCHIVE_KIND_ZIP, archive, target), EXTRACT_UPDATE_DONE);
    const std::map<std::string, std::string> expected = {
        {"bin/prog", kProgram},
        {"한글/문서.txt", "한국어 내용"},
        {"readme.txt", "read me"},
        {"big.bin", std::string(100000, 'b')},
    };
    EXPECT_EQ(Tree(target), expected);
    // Unlike 7z, where folders come only with their files, a ZIP folder entry with no files is
    // still made.
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_EQ(ModeOf(target / "bin/prog"), 0755u);
    EXPECT_EQ(ModeOf(target / "readme.txt"), 0444u);
    EXPECT_EQ(ModeOf(target / "big.bin"), 0644u);
}

TEST_F(ArchiveExtractionTest, HostileNamesLandInsideTheFolder) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"../evil.txt", "evil.txt"},   {"/tmp/absolute.txt", "tmp/absolute.txt"},
        {"a/../../up.txt", "up.txt"},  {"..\\..\\back.txt", "back.txt"},
        {"c:/drive.txt", "drive.txt"},
    };
    std::vector<CraftedEntry> crafted;
    std::vector<ZipFixtureEntry> zipped;
    std::map<std::string, std::string> expected;
    // Each stored name maps to the relative path it must land at. For example, "a/../../up.txt"
    // loses its climbing parts and becomes "up.txt", and "c:/drive.txt" loses its drive. Both
    // archive kinds must yield the same map.
    for (const auto& [stored, landed] : names) {
        crafted.push_back({stored, "from " + stored, ""});
        zipped.push_back({stored, "from " + stored});
        expected[landed] = "from " + stored;
    }
    const fs::path sevenZipTarget = Target("hostile-7z");
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z, test_support::MakeCraftedSevenZip(crafted), sevenZipTarget),
              EXTRACT_UPDATE_DONE);
    EXPECT_EQ(Tree(sevenZipTarget), expected);
    EXPECT_THAT(Outside(), IsEmpty());

    const fs::path zipTarget = Target("hostile-zip");
    EXPECT_EQ(Extract(ARCHIVE_KIND_ZIP, test_support::MakeZipArchive(zipped), zipTarget),
              EXTRACT_UPDATE_DONE);
    EXPECT_EQ(Tree(zipTarget), expected);
    EXPECT_THAT(Outside(), IsEmpty());
}

TEST_F(ArchiveExtractionTest, LinksAreNeitherMadeNorFollowed) {
    // A link inside the archive is refused, and with it the rest of the archive.
    const fs::path target = Target("link-entry");
    // The third field of a crafted entry is a link target. The "escape" entry points at the jail,
    // and the entry after it would write through that link.
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z,
                      test_support::MakeCraftedSevenZip({{"first.txt", "1", ""},
                                                         {"escape", "", jail_.string()},
                                                         {"escape/through.txt", "x", ""}}),
                      target),
              EXTRACT_UPDATE_FAILED);
    // Entries before the refused link stay unpacked; nothing after it does.
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"first.txt", "1"}}));
    EXPECT_THAT(Outside(), IsEmpty());

    // Links already in the folder: a folder link is not entered, a file link is replaced, not written
    // through.
    for (const std::uint32_t kind : {ARCHIVE_KIND_7Z, ARCHIVE_KIND_ZIP}) {
        const fs::path folder = Target(kind == ARCHIVE_KIND_7Z ? "planted-7z" : "planted-zip");
        fs::create_directories(folder);
        fs::create_directories(jail_ / "elsewhere");
        std::ofstream(jail_ / "victim.txt") << "keep";
        // A folder link and a file link, both pointing outside the target, are planted before the
        // archive is extracted.
        fs::create_directory_symlink(jail_ / "elsewhere", folder / "bin");
        fs::create_symlink(jail_ / "victim.txt", folder / "file.txt");

        const std::string replace = kind == ARCHIVE_KIND_7Z
                                        ? test_support::MakeSevenZipArchive({{"file.txt", "new"}}, {})
                                        : test_support::MakeZipArchive({{"file.txt", "new"}});
        EXPECT_EQ(Extract(kind, replace, folder), EXTRACT_UPDATE_DONE);
        EXPECT_EQ(test_support::ReadFileBytes(folder / "file.txt"), "new");
        EXPECT_FALSE(fs::is_symlink(folder / "file.txt"));

        const std::string through = kind == ARCHIVE_KIND_7Z
                                        ? test_support::MakeSevenZipArchive({{"bin/tool", "t"}}, {})
                                        : test_support::MakeZipArchive({{"bin/tool", "t"}});
        EXPECT_EQ(Extract(kind, through, folder), EXTRACT_UPDATE_FAILED);
        // The "elsewhere" folder holds nothing and victim.txt still reads "keep". The planted
        // links sit under "engine/", so Outside leaves them out.
        EXPECT_THAT(Outside(),
                    UnorderedElementsAre(std::pair<const std::string, std::string>("victim.txt", "keep")));
    }
}

// An update replaces the engine program while an older copy of it may still run (opening a running
// program for writing fails), and an earlier update may have left it read-only.
TEST_F(ArchiveExtractionTest, ReplacesRunningProgramsAndReadOnlyFiles) {
    const fs::path target = Target("replace");
    fs::create_directories(target);
    // A copy of the ready child program runs from the target, so a process holds engine.exe while
    // it is overwritten.
    fs::copy_file(READY_CHILD_PATH, target / "engine.exe");
    std::ofstream(target / "locked.txt") << "old";
    fs::permissions(target / "locked.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    test_support::ChildGate gate{test_support::currentHome().root() / "gate"};
    std::uint32_t error = 0;
    // spawnProcess fills error when it returns null, so the code is printed on failure.
    ASSERT_NE(port::spawnProcess((target / "engine.exe").string(), {}, error), nullptr) << error;
    ASSERT_TRUE(gate.waitForChild()); // the old program runs from the folder

    // The ZIP pass overwrites the 7z pass's output, so each kind must replace files that an
    // extraction has just written.
    for (const std::uint32_t kind : {ARCHIVE_KIND_7Z, ARCHIVE_KIND_ZIP}) {
        const std::string content = kind == ARCHIVE_KIND_7Z ? "seven" : "zip";
        const std::string archive =
            kind == ARCHIVE_KIND_7Z
                ? test_support::MakeSevenZipArchive(
                      {{"engine.exe", kProgram + content}, {"locked.txt", content}}, {})
                : test_support::MakeZipArchive({{"engine.exe", kProgram + content}, {"locked.txt", content}});
        EXPECT_EQ(Extract(kind, archive, target), EXTRACT_UPDATE_DONE);
        EXPECT_EQ(test_support::ReadFileBytes(target / "engine.exe"), kProgram + content);
        EXPECT_EQ(test_support::ReadFileBytes(target / "locked.txt"), content);
        EXPECT_EQ(ModeOf(target / "engine.exe"), 0755u);
    }
    // The gate is closed before the check that no child is left.
    gate.close();
    EXPECT_TRUE(test_support::waitUntilNoChildren());
}

TEST_F(ArchiveExtractionTest, NamesWithControlCharactersAreRefused) {
    const fs::path target = Target("control");
    // Both archive kinds refuse a name with a control character, and neither leaves anything in
    // the target.
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z, test_support::MakeCraftedSevenZip({{"bad\x01name", "x", ""}}), target),
              EXTRACT_UPDATE_FAILED);
    EXPECT_EQ(Extract(ARCHIVE_KIND_ZIP, test_support::MakeZipArchive({{"bad\x1bname", "x"}}), target),
              EXTRACT_UPDATE_FAILED);
    EXPECT_THAT(Tree(target), IsEmpty());
}

TEST_F(ArchiveExtractionTest, LimitsStopArchiveBombs) {
    // Two limits are set: at most 8 entries, and at most 4 MiB unpacked in all.
    const ArchiveLimits small{.maxEntries = 8, .maxUnpackedBytes = 4 * kMiB};
    // 32 MiB of zeros pack into a few KiB.
    const fs::path zeros = test_support::currentHome().root() / "zeros.bin";
    std::ofstream(zeros).close();
    // resize_file extends the empty file with zero bytes up to 32 MiB.
    fs::resize_file(zeros, 32 * kMiB);
    const std::string bomb = test_support::MakeSevenZipArchive(
        {{"small.txt", "s"}, {"zzz-bomb.bin", test_support::ReadFileBytes(zeros)}}, {"-m0=LZMA2:d=1m"});
    // The packed bomb stays under 1 MiB, yet it unpacks to 32 MiB, eight times the 4 MiB limit.
    ASSERT_LT(bomb.size(), kMiB);
    const fs::path target = Target("bomb");
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z, bomb, target, small), EXTRACT_UPDATE_FAILED);
    // The small file may come before or after the bomb; nothing of the bomb stays.
    std::map<std::string, std::string> unpacked = Tree(target);
    // Removing small.txt leaves only what the bomb may have left behind.
    unpacked.erase("small.txt");
    EXPECT_THAT(unpacked, IsEmpty());

    const fs::path zipTarget = Target("zip-bomb");
    EXPECT_EQ(Extract(ARCHIVE_KIND_ZIP,
                      test_support::MakeZipArchive({{"zeros.bin", test_support::ReadFileBytes(zeros)}}),
                      zipTarget, small),
              EXTRACT_UPDATE_FAILED);
    EXPECT_THAT(Tree(zipTarget), IsEmpty());

    // Many small files add up, and too many entries are refused as well.
    std::vector<SevenZipFixtureEntry> many;
    std::vector<ZipFixtureEntry> manyZipped;
    for (int i = 0; i < 9; ++i) {
        // Nine 7z entries of 256 KiB each make 2.25 MiB in all, under the 4 MiB limit. Only the
        // ninth entry breaks maxEntries = 8, so 8 files are written first.
        many.push_back({"f" + std::to_string(i), std::string(kMiB / 4, 'x')});
        // The ZIP entries hold one byte each, 9 bytes in all, so only the entry count (9 > 8) can
        // refuse them.
        manyZipped.push_back({"f" + std::to_string(i), "x"});
    }
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z, test_support::MakeSevenZipArchive(many, {}), Target("many"), small),
              EXTRACT_UPDATE_FAILED);
    // jail_ / "engine" is the target of the latest Target call, here "many".
    EXPECT_EQ(Tree(jail_ / "engine").size(), 8u);
    EXPECT_EQ(Extract(ARCHIVE_KIND_ZIP, test_support::MakeZipArchive(manyZipped), Target("many-zip"), small),
              EXTRACT_UPDATE_FAILED);
    EXPECT_THAT(Tree(jail_ / "engine"), IsEmpty()); // the directory's count is checked before anything
    const ArchiveLimits tight{.maxEntries = 100, .maxUnpackedBytes = kMiB};
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z, test_support::MakeSevenZipArchive(many, {}), Target("sum"), tight),
              EXTRACT_UPDATE_FAILED);
    // With maxUnpackedBytes = 1 MiB, four 256 KiB files reach exactly 1 MiB, and the fifth would
    // pass it. So 4 files stay.
    EXPECT_EQ(Tree(jail_ / "engine").size(), 4u);
}

TEST_F(ArchiveExtractionTest, DamagedArchivesFailAndKeepWhatCameBefore) {
    // A damaged byte in the packed data of a non-solid archive's last file: its checksum fails.
    const std::string sevenZip = test_support::MakeSevenZipArchive(
        {{"a.txt", std::string(5000, 'a')}, {"b.txt", std::string(5000, 'b')}}, {"-m0=Copy", "-ms=off"});
    std::string damaged = sevenZip;
    // The Copy method stores bytes as they are, so the first run of 100 'b' bytes lies in b.txt's
    // stored data. One changed byte there breaks only that file's checksum.
    damaged[damaged.find(std::string(100, 'b'))] = 'X';
    const fs::path target = Target("damaged-7z");
    EXPECT_EQ(Extract(ARCHIVE_KIND_7Z, damaged, target), EXTRACT_UPDATE_FAILED);
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"a.txt", std::string(5000, 'a')}}));
    // The lower-level 7z call reports the checksum failure as SEVEN_ZIP_CRC_ERROR. ExtractArchive
    // folds this into EXTRACT_UPDATE_FAILED.
    EXPECT_EQ(Extract7zFromMemory(target.string(), reinterpret_cast<const std::uint8_t*>(damaged.data()),
                                  damaged.size(), {}),
              SEVEN_ZIP_CRC_ERROR);

    // The third entry of a ZIP archive damaged: the first two stay unpacked.
    std::string zip =
        test_support::MakeZipArchive({{"1.txt", "one"}, {"2.txt", "two"}, {"3.txt", std::string(3000, '3')}});
    // The ZIP local header is 30 bytes, the name "3.txt" is 5 more, and then 10 bytes into its
    // data one byte is flipped.
    zip[test_support::LocalHeaderOffset(zip, "3.txt") + 30 + 5 + 10] ^= 0xFF;
    const fs::path zipTarget = Target("damaged-zip");
    EXPECT_EQ(Extract(ARCHIVE_KIND_ZIP, zip, zipTarget), EXTRACT_UPDATE_FAILED);
    EXPECT_EQ(Tree(zipTarget), (std::map<std::string, std::string>{{"1.txt", "one"}, {"2.txt", "two"}}));

    // Bytes that are neither format fail under both kinds.
    for (const std::uint32_t kind : {ARCHIVE_KIND_7Z, ARCHIVE_KIND_ZIP})
        EXPECT_EQ(Extract(kind, "not an archive at all", Target("garbage")), EXTRACT_UPDATE_FAILED);
}

TEST_F(ArchiveExtractionTest, OnlyFoldersWriteNothingAndOtherKindsOpenNothing) {
    const fs::path target = Target("folders");
    EXPECT_EQ(
        Extract(ARCHIVE_KIND_7Z, test_support::MakeSevenZipArchive({{"a/", ""}, {"a/b/", ""}}, {}), target),
        EXTRACT_UPDATE_DONE);
    // An archive that holds only folders succeeds and writes nothing.
    EXPECT_THAT(Tree(target), IsEmpty());
    EXPECT_EQ(Extract(ARCHIVE_KIND_OTHER, "anything", Target("other")), EXTRACT_UPDATE_FAILED);
    // For ARCHIVE_KIND_OTHER the target folder is not even created.
    EXPECT_FALSE(fs::exists(jail_ / "engine"));
    // Null data with a nonzero size fails, and so does an empty folder string.
    EXPECT_EQ(ExtractArchive(ARCHIVE_KIND_7Z, nullptr, 10, "/x/", {}), EXTRACT_UPDATE_FAILED);
    EXPECT_EQ(ExtractArchive(ARCHIVE_KIND_ZIP, reinterpret_cast<const std::uint8_t*>("x"), 1, "", {}),
              EXTRACT_UPDATE_FAILED);
}

TEST(ExtractResults, ActionCodesMapToUpdateResults) {
    // Each pair is an action code and the update result MapExtractResult must give for it.
    const std::pair<std::uint32_t, std::uint32_t> codes[] = {{0, 0}, {1, 5}, {2, 5},  {3, 5}, {4, 5},
                                                             {5, 6}, {6, 0}, {11, 0}, {16, 0}};
    for (const auto& [code, result] : codes)
        EXPECT_EQ(MapExtractResult(code), result) << code;
    // Map7zResult returns 0, 3 and 5 unchanged, and maps both SEVEN_ZIP_FILE_ERROR and
    // SEVEN_ZIP_REFUSED to 1.
    for (const auto& [code, mapped] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {0, 0}, {3, 3}, {5, 5}, {SEVEN_ZIP_FILE_ERROR, 1}, {SEVEN_ZIP_REFUSED, 1}})
        EXPECT_EQ(Map7zResult(code), mapped) << code;
}

} // namespace
