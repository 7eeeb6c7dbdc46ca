/*
 * Tests the ZIP reader's C-style interface with archives built by fixture helpers. These are
 * opened with ZipOpen or ZipOpenMemory, listed with ZipGetEntry and unpacked with ZipExtractEntry
 * to a path, to a descriptor, or in pieces into a buffer. Most cases feed it hostile input and
 * check both the result code and that nothing lands outside the target folder. That input includes
 * names that climb out of their folder, planted symlinks, control characters, inflated entry
 * counts, broken directory records and overlapping streams. g_nZipLastResult holds the latest
 * call's result, which matters where a call returns only a handle. The fixture restores default
 * limits after every test.
 */
#include "port/archive/archive_limits.h"
#include "port/archive/zip_archive_reader.h"
#include "port/archive/zip_entry_fields.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::MakeOverlappingArchive;
using test_support::MakeZip64Archive;
using test_support::MakeZipArchive;
using test_support::ReplaceBytes;
using test_support::ZipFixtureEntry;

// The size is cast to 32 bits, so the archives given here must stay under 4 GiB.
ZipArchivePtr OpenMemory(const std::string& archive) {
    return ZipArchivePtr(ZipOpenMemory(archive.data(), static_cast<std::uint32_t>(archive.size())));
}

// File mode takes the target as a writable char buffer with length 0. The local copy gives it one
// without touching target.
std::uint32_t ExtractTo(ZipArchiveHandle* archive, std::int32_t index, const fs::path& target) {
    std::string text = target.string();
    return ZipExtractEntry(archive, index, text.data(), 0, ZIP_MODE_FILE);
}

// Reads the whole entry into memory, piece by piece; the result of the last piece.
std::uint32_t ReadIntoMemory(ZipArchiveHandle* archive, std::int32_t index) {
    // One 64 KiB buffer is reused for every piece, and its contents are thrown away. The loop goes
    // on while ZIPRES_MORE comes back and stops at success or any error.
    std::vector<char> piece(64 * 1024);
    std::uint32_t result = ZIPRES_MORE;
    while (result == ZIPRES_MORE)
        result = ZipExtractEntry(archive, index, piece.data(), static_cast<std::uint32_t>(piece.size()),
                                 ZIP_MODE_MEMORY);
    return result;
}

class ZipArchiveReaderTest : public ::testing::Test {
protected:
    // Limits set with SetArchiveLimitsForTesting outlive the test, so they are reset here so that
    // later tests see the defaults.
    void TearDown() override { SetArchiveLimitsForTesting(ArchiveLimits{}); }

    // Creates the folder under the test home when it is missing, including parents, so names like
    // "jail/out" work.
    fs::path Folder(const std::string& name) {
        const fs::path folder = test_support::currentHome().root() / name;
        fs::create_directories(folder);
        return folder;
    }
};

// Stored names with drive letters, leading slashes, backslashes, UNC prefixes or .. steps are
// listed normalized. Separators become /, a leading root or drive is dropped, and .. cannot climb
// above the top. For example, "a/../b" becomes "b", and "../../x" becomes "x".
TEST_F(ZipArchiveReaderTest, ListsEntriesWithNamesThatStayInsideTheirFolder) {
    struct Case {
        const char* stored;
        const char* listed;
    };
    const Case cases[] = {
        {"C:\\x\\..\\..\\evil.txt", "evil.txt"},
        {"/abs/name", "abs/name"},
        {"a/../b", "b"},
        {"../../x", "x"},
        {"..\\..\\win.txt", "win.txt"},
        {"d:/drive.txt", "drive.txt"},
        {"sub\\back\\slash.txt", "sub/back/slash.txt"},
        {"keep/./dot/..", "keep/dot"},
        {"\\\\server\\share\\unc.txt", "server/share/unc.txt"},
    };
    std::vector<ZipFixtureEntry> entries;
    for (const Case& c : cases)
        entries.push_back({c.stored, std::string("data of ") + c.stored});
    const std::string bytes = MakeZipArchive(entries);
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);

    const fs::path out = Folder("jail/out");
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(cases)); ++i) {
        ZipEntryInfo entry;
        ASSERT_EQ(ZipGetEntry(archive.get(), i, &entry), ZIPRES_OK);
        EXPECT_EQ(entry.index, i);
        EXPECT_EQ(entry.name, cases[i].listed) << cases[i].stored;
        // The caller joins its folder with the listed name, as a real caller would, and the file
        // must appear there with the entry's data.
        EXPECT_EQ(ExtractTo(archive.get(), i, out.string() + "/" + entry.name), ZIPRES_OK) << cases[i].stored;
        EXPECT_EQ(test_support::ReadFileBytes(out / cases[i].listed),
                  std::string("data of ") + cases[i].stored);
    }
    // Nothing was written beside the target folder.
    for (const auto& item : fs::recursive_directory_iterator(Folder("jail"))) {
        // rfind at position 0 is a prefix test: every file and folder found under jail must lie
        // under out.
        const std::string path = item.path().string();
        EXPECT_EQ(path.rfind((out).string(), 0), 0u) << path;
    }
}

TEST_F(ZipArchiveReaderTest, CountEntryAndCachedRecord) {
    std::vector<ZipFixtureEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.push_back({"f" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x')});
    const std::string bytes = MakeZipArchive(entries);
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);

    ZipEntryInfo entry;
    entry.name = "stale";
    // Index -1 is a count query. It sets index to the number of entries (5 here) and clears the
    // other fields, overwriting the stale name.
    ASSERT_EQ(ZipGetEntry(archive.get(), -1, &entry), ZIPRES_OK);
    EXPECT_EQ(entry.index, 5);
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.unpackedSize, 0);

    // Backwards after forwards, and the same index twice.
    for (const std::int32_t index : {3, 1, 1, 4, 0}) {
        // The order of indexes goes back after going forward, asks for one index twice and jumps.
        // Each answer must still be that entry's own name and size, since entry i holds i bytes.
        ASSERT_EQ(ZipGetEntry(archive.get(), index, &entry), ZIPRES_OK);
        EXPECT_EQ(entry.name, "f" + std::to_string(index));
        EXPECT_EQ(entry.unpackedSize, index);
    }
}

TEST_F(ZipArchiveReaderTest, LargeEntryIsWrittenWholeAndGetsItsTimes) {
    std::string big;
    for (int i = 0; i < 50000; ++i)
        big += static_cast<char>('a' + (i * 7919) % 26);
    // A Unix time in seconds, given in the UT extra field with flag 1 and compared after
    // conversion to FILETIME.
    const std::int32_t modified = 1500000000;
    const std::string bytes =
        MakeZipArchive({{"big.bin", big, 0, test_support::UnixTimeExtra(1, {modified})}});
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);

    ZipEntryInfo entry;
    ASSERT_EQ(ZipGetEntry(archive.get(), 0, &entry), ZIPRES_OK);
    EXPECT_EQ(entry.unpackedSize, 50000);
    EXPECT_EQ(entry.lastWriteTime, UnixTimeToFileTime(modified));
    // The UT block with flag 1 leaves the access and creation times at the DOS time.
    std::tm local{};
    // The fixture's DOS time is the 15th of June of kZipFixtureYear at 12:34:56 local time. tm_mon
    // counts from 0, so 5 is June, and tm_isdst -1 lets mktime decide on daylight saving.
    local.tm_year = test_support::kZipFixtureYear - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 12;
    local.tm_min = 34;
    local.tm_sec = 56;
    local.tm_isdst = -1;
    const std::uint64_t dosTime = UnixTimeToFileTime(std::mktime(&local));
    EXPECT_EQ(entry.accessTime, dosTime);
    EXPECT_EQ(entry.creationTime, dosTime);

    // The deep/er folders do not exist yet, so extraction must create the missing parents.
    const fs::path target = Folder("large") / "deep/er/big.bin";
    ASSERT_EQ(ExtractTo(archive.get(), 0, target), ZIPRES_OK);
    EXPECT_EQ(test_support::ReadFileBytes(target), big);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The file's modification time on disk is set from the UT value, not from the DOS time.
    EXPECT_EQ(info.st_mtime, modified);
}

// Stored attribute 0x10 marks a folder, and 0x01, 0x02 and 0x04 are the read-only, hidden and
// system bits.
TEST_F(ZipArchiveReaderTest, FolderEntryBecomesAFolderAndAttributesFollowTheHost) {
    const std::string bytes = MakeZipArchive({
        {"pics/", "", 0x10},
        {"pics/locked.txt", "r", 0x01 | 0x02 | 0x04},
    });
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);
    const fs::path out = Folder("attributes");

    ZipEntryInfo entry;
    ASSERT_EQ(ZipGetEntry(archive.get(), 0, &entry), ZIPRES_OK);
    EXPECT_EQ(entry.attributes, ZIP_ATTR_DIRECTORY);
    // The target ends with a slash, as the folder entry's name does, and becomes a folder.
    ASSERT_EQ(ExtractTo(archive.get(), 0, out / "pics/"), ZIPRES_OK);
    EXPECT_TRUE(fs::is_directory(out / "pics"));

    ASSERT_EQ(ZipGetEntry(archive.get(), 1, &entry), ZIPRES_OK);
    EXPECT_EQ(entry.attributes, ZIP_ATTR_READONLY | ZIP_ATTR_HIDDEN | ZIP_ATTR_SYSTEM);
    ASSERT_EQ(ExtractTo(archive.get(), 1, out / "pics/locked.txt"), ZIPRES_OK);
    // Read-only comes out as a missing owner-write permission on the extracted file.
    EXPECT_EQ(fs::status(out / "pics/locked.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(ZipArchiveReaderTest, NeverWritesThroughALink) {
    const std::string bytes = MakeZipArchive({{"name.txt", "payload"}, {"sub/inner.txt", "payload"}});
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);
    const fs::path out = Folder("links/out");
    const fs::path elsewhere = Folder("links/elsewhere");
    std::ofstream(elsewhere / "victim.txt") << "original";
    // Both the final name and an intermediate folder are links that lead to elsewhere. Extraction
    // must refuse both with ZIPRES_OPEN, leave victim.txt as it was and create nothing in
    // elsewhere.
    fs::create_symlink(elsewhere / "victim.txt", out / "name.txt");
    fs::create_directory_symlink(elsewhere, out / "sub");

    EXPECT_EQ(ExtractTo(archive.get(), 0, out / "name.txt"), ZIPRES_OPEN);
    EXPECT_EQ(ExtractTo(archive.get(), 1, out / "sub/inner.txt"), ZIPRES_OPEN);
    EXPECT_EQ(test_support::ReadFileBytes(elsewhere / "victim.txt"), "original");
    EXPECT_FALSE(fs::exists(elsewhere / "inner.txt"));
}

TEST_F(ZipArchiveReaderTest, OpensFromAPathAndFromADescriptorPastAPrefix) {
    const std::string bytes = MakeZipArchive({{"one.txt", "first"}, {"two.txt", "second"}});
    const fs::path path = Folder("sources") / "archive.zip";
    std::ofstream(path, std::ios::binary) << bytes;
    const fs::path prefixed = Folder("sources") / "prefixed.bin";
    std::ofstream(prefixed, std::ios::binary) << "PREFIX" << bytes;

    // Path mode with size 0 and no password.
    const ZipArchivePtr fromPath(ZipOpen(path.c_str(), 0, ZIP_MODE_FILE, nullptr));
    ASSERT_TRUE(fromPath);

    const int fd = open(prefixed.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);
    // Handle mode takes a pointer to the descriptor. The reader starts at the descriptor's current
    // position, 6 bytes in past "PREFIX", and the test still closes fd itself at the end.
    const ZipArchivePtr fromFd(ZipOpen(&fd, 0, ZIP_MODE_HANDLE, "unused"));
    ASSERT_TRUE(fromFd);

    for (ZipArchiveHandle* archive : {fromPath.get(), fromFd.get()}) {
        char buffer[16] = {};
        // The 16 zeroed bytes leave room for "second" and its terminator, so EXPECT_STREQ can read
        // it as a C string.
        EXPECT_EQ(ZipExtractEntry(archive, 1, buffer, sizeof(buffer), ZIP_MODE_MEMORY), ZIPRES_OK);
        EXPECT_STREQ(buffer, "second");
    }
    close(fd);
}

TEST_F(ZipArchiveReaderTest, MemoryExtractionComesInPieces) {
    const std::string bytes = MakeZipArchive({{"text.txt", "0123456789"}});
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);
    std::string got;
    char piece[4];
    std::uint32_t result = ZIPRES_MORE;
    // A 4-byte buffer needs at least three calls for 10 bytes. strnlen after zeroing counts each
    // piece correctly only because the data hold no NUL. The cap of 10 calls stops a reader that
    // never finishes.
    for (int calls = 0; result == ZIPRES_MORE && calls < 10; ++calls) {
        std::fill(std::begin(piece), std::end(piece), '\0');
        result = ZipExtractEntry(archive.get(), 0, piece, sizeof(piece), ZIP_MODE_MEMORY);
        got.append(piece, strnlen(piece, sizeof(piece)));
    }
    EXPECT_EQ(result, ZIPRES_OK);
    EXPECT_EQ(got, "0123456789");
}

// Every result code a caller can meet, each with the archive or the call that gives it.
TEST_F(ZipArchiveReaderTest, ResultCodes) {
    const std::string good = MakeZipArchive({{"a.txt", std::string(4000, 'a')}, {"b.txt", "bb"}});
    const fs::path out = Folder("codes");

    // Not an archive, a truncated one, a missing file: no handle.
    for (const std::string& bytes : {std::string("not a zip at all"), good.substr(0, good.size() / 2)}) {
        // Neither garbage nor the first half of a good archive, which lacks the end, gives a
        // handle. The code is read from g_nZipLastResult because the call returns only null.
        EXPECT_FALSE(OpenMemory(bytes));
        EXPECT_EQ(g_nZipLastResult.load(), ZIPRES_OPEN);
    }
    EXPECT_FALSE(ZipOpen((out / "missing.zip").c_str(), 0, ZIP_MODE_FILE, nullptr));
    EXPECT_EQ(g_nZipLastResult.load(), ZIPRES_OPEN);
    // 4 is not a known mode, so the arguments are refused as ZIPRES_ARGS.
    EXPECT_FALSE(ZipOpen(good.data(), static_cast<std::uint32_t>(good.size()), 4, nullptr));
    EXPECT_EQ(g_nZipLastResult.load(), ZIPRES_ARGS);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A pipe cannot seek, so opening through its read end fails with ZIPRES_SEEK.
    EXPECT_FALSE(ZipOpen(&pipeEnds[0], 0, ZIP_MODE_HANDLE, nullptr));
    EXPECT_EQ(g_nZipLastResult.load(), ZIPRES_SEEK);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    const ZipArchivePtr archive = OpenMemory(good);
    ASSERT_TRUE(archive);
    ZipEntryInfo entry;
    // Two entries exist, so index 2 is past the end. -1 is the only negative index taken, as a
    // count query, so -2 is refused. Mode 7 is unknown.
    EXPECT_EQ(ZipGetEntry(nullptr, 0, &entry), ZIPRES_ARGS);
    EXPECT_EQ(ZipGetEntry(archive.get(), 2, &entry), ZIPRES_ARGS);
    EXPECT_EQ(ZipGetEntry(archive.get(), -2, &entry), ZIPRES_ARGS);
    EXPECT_EQ(ExtractTo(archive.get(), 2, out / "x"), ZIPRES_ARGS);
    EXPECT_EQ(ZipExtractEntry(archive.get(), 0, &entry, 0, 7), ZIPRES_ARGS);
    EXPECT_EQ(g_nZipLastResult.load(), ZIPRES_ARGS);
    // A handle sharing the real reader but holding 2 in its first field is refused by both calls
    // as the wrong kind, and ZipClose refuses it as well.
    ZipArchiveHandle foreign{2, archive->reader};
    EXPECT_EQ(ZipGetEntry(&foreign, 0, &entry), ZIPRES_HANDLE_KIND);
    EXPECT_EQ(ZipClose(&foreign), ZIPRES_HANDLE_KIND);

    // A target below a plain file cannot be made; a full disk fails the write.
    std::ofstream(out / "plain") << "x";
    // The folder "plain" cannot be made because a file of that name already exists, so the open
    // fails.
    EXPECT_EQ(ExtractTo(archive.get(), 0, out / "plain/a.txt"), ZIPRES_OPEN);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // /dev/full accepts the open but fails every write, so unpacking to its descriptor ends with
    // ZIPRES_WRITE.
    EXPECT_EQ(ZipExtractEntry(archive.get(), 0, const_cast<int*>(&full), 0, ZIP_MODE_HANDLE), ZIPRES_WRITE);
    close(full);
    // A target whose name merely ends like the entry's is a file of that name.
    EXPECT_EQ(ExtractTo(archive.get(), 1, out / "copy_of_b.txt"), ZIPRES_OK);
    // After all the failures above, g_nZipLastResult follows the latest call and reads ZIPRES_OK
    // again.
    EXPECT_EQ(test_support::ReadFileBytes(out / "copy_of_b.txt"), "bb");
    EXPECT_EQ(g_nZipLastResult.load(), ZIPRES_OK);
}

TEST_F(ZipArchiveReaderTest, DamagedAndEncryptedEntries) {
    const std::string payload(4000, 'q');
    const std::string clean = MakeZipArchive({{"first.txt", payload}, {"second.txt", payload}});
    const std::size_t firstLocal = test_support::LocalHeaderOffset(clean, "first.txt");
    const std::size_t secondLocal = test_support::LocalHeaderOffset(clean, "second.txt");

    // The local header no longer agrees with the directory.
    std::string badHeader = clean;
    // Changing the first byte of the second local header breaks its signature. ZipGetEntry already
    // notices this, because it compares that header with the directory.
    badHeader[secondLocal] = 'X';
    // The compressed data of the first entry are garbled.
    std::string badData = clean;
    // Starts past the first local header's 30 fixed bytes and the 9 bytes of "first.txt". It then
    // XORs every byte up to 16 before the second header, which garbles the compressed stream while
    // the listing still succeeds.
    for (std::size_t at = firstLocal + 30 + 9 + 2; at < secondLocal - 16; ++at)
        badData[at] = static_cast<char>(badData[at] ^ 0x5A);
    // The last fixture field set to true stores secret.txt as encrypted.
    const std::string encrypted = MakeZipArchive({{"plain.txt", "p"}, {"secret.txt", payload, 0, {}, true}});

    struct Case {
        const char* what;
        // A reference to the strings above, which live for the whole test.
        const std::string& bytes;
        std::int32_t index;
        std::uint32_t getEntry;
        std::uint32_t toFile;
        std::uint32_t toMemory;
    };
    // Damaged data show only when unpacking, with ZIPRES_INFLATE. An encrypted entry lists fine
    // but unpacks to ZIPRES_PASSWORD.
    const Case cases[] = {
        {"local header", badHeader, 1, ZIPRES_CORRUPT, ZIPRES_CORRUPT, ZIPRES_CORRUPT},
        {"deflate data", badData, 0, ZIPRES_OK, ZIPRES_INFLATE, ZIPRES_INFLATE},
        {"encrypted", encrypted, 1, ZIPRES_OK, ZIPRES_PASSWORD, ZIPRES_PASSWORD},
    };
    for (const Case& c : cases) {
        const ZipArchivePtr archive = OpenMemory(c.bytes);
        ASSERT_TRUE(archive) << c.what;
        ZipEntryInfo entry;
        EXPECT_EQ(ZipGetEntry(archive.get(), c.index, &entry), c.getEntry) << c.what;
        EXPECT_EQ(ExtractTo(archive.get(), c.index, Folder("damaged") / "entry.bin"), c.toFile) << c.what;
        std::vector<char> memory(payload.size() * 2);
        std::uint32_t result = ZIPRES_MORE;
        // Only 512 bytes are offered per call, so the 4000-byte entry takes several calls. The cap
        // of 100 calls stops a loop that never ends.
        for (int calls = 0; result == ZIPRES_MORE && calls < 100; ++calls)
            result = ZipExtractEntry(archive.get(), c.index, memory.data(), 512, ZIP_MODE_MEMORY);
        EXPECT_EQ(result, c.toMemory) << c.what;
        // The sound entry of the same archive still comes out.
        const std::int32_t other = 1 - c.index;
        // The indexes are 0 and 1, so 1 minus the case's index names the other entry.
        EXPECT_EQ(ExtractTo(archive.get(), other, Folder("damaged") / "other.bin"), ZIPRES_OK) << c.what;
    }
    // Even the right password cannot open an encrypted entry here, and a plain one ignores it.
    const ZipArchivePtr withPassword(
        ZipOpen(encrypted.data(), static_cast<std::uint32_t>(encrypted.size()), ZIP_MODE_MEMORY, "secret"));
    ASSERT_TRUE(withPassword);
    EXPECT_EQ(ExtractTo(withPassword.get(), 1, Folder("damaged") / "secret.bin"), ZIPRES_PASSWORD);
    EXPECT_EQ(ExtractTo(withPassword.get(), 0, Folder("damaged") / "plain.bin"), ZIPRES_OK);
}

// A name with a NUL was cut short where the caller joined it to its folder, so that the folders before the
// NUL were made as the caller's own, through a link planted among them. Names with a NUL or another control
// character are never handed out or unpacked; the sound entries of the same archive still are.
TEST_F(ZipArchiveReaderTest, RefusesNamesWithControlCharactersAndNeverEntersAPlantedLink) {
    // The two names with a NUL are built with explicit lengths, since a literal would end at the
    // NUL. The others carry 0x01, a tab and 0x7F.
    const std::string hostile[] = {std::string("planted/f\0", 10), std::string("planted/inner\0/../x", 19),
                                   "bad\x01name.txt", "tab\tname", "del\x7f"};
    std::vector<ZipFixtureEntry> entries;
    for (const std::string& name : hostile) {
        // The fixture gets names of the same length with '#' in place of each control byte.
        // ReplaceBytes then puts the real names into the finished archive, so lengths and offsets
        // stay valid.
        std::string placeholder = name;
        std::replace_if(
            placeholder.begin(), placeholder.end(),
            [](char c) { return HasZipControlCharacter(std::string(1, c)); }, '#');
        entries.push_back({placeholder, "hostile"});
    }
    entries.push_back({"planted.txt", "sound"});
    std::string bytes = MakeZipArchive(entries);
    for (std::size_t i = 0; i < std::size(hostile); ++i)
        bytes = ReplaceBytes(bytes, entries[i].name, hostile[i]);
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);

    const fs::path out = Folder("names/out");
    const fs::path outside = Folder("names/outside");
    // out/planted is a link to outside, matching the "planted/" start of the first two names. The
    // checks below show that nothing was made through it.
    fs::create_directory_symlink(outside, out / "planted");
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(hostile)); ++i) {
        ZipEntryInfo entry;
        EXPECT_EQ(ZipGetEntry(archive.get(), i, &entry), ZIPRES_REFUSED) << i;
        // A refused entry hands out no name at all.
        EXPECT_EQ(entry.name, "") << i;
        // The target a caller makes of folder and raw name, which ends at a NUL.
        EXPECT_EQ(ExtractTo(archive.get(), i, out.string() + "/" + hostile[i]), ZIPRES_REFUSED) << i;
    }
    // The sound entry follows the hostile ones, at the index equal to their count.
    const std::int32_t sound = static_cast<std::int32_t>(std::size(hostile));
    ZipEntryInfo entry;
    ASSERT_EQ(ZipGetEntry(archive.get(), sound, &entry), ZIPRES_OK);
    EXPECT_EQ(ExtractTo(archive.get(), sound, out / entry.name), ZIPRES_OK);
    EXPECT_EQ(test_support::ReadFileBytes(out / "planted.txt"), "sound");
    EXPECT_TRUE(fs::is_empty(outside));
    // out holds exactly two items: the planted link and planted.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

// An entry count is believed only as far as the central directory can hold it (46 bytes a record at the
// least) and the limits allow: a few bytes that announce 2^31-1 entries are refused at once instead of
// keeping a caller's loop busy for minutes.
TEST_F(ZipArchiveReaderTest, EntryCountMustFitTheDirectoryAndTheLimits) {
    SetArchiveLimitsForTesting({.maxEntries = 3});
    const std::string plain = MakeZipArchive({{"a", "x"}});
    // The end record's signature and four zero bytes. The four bytes after them hold two 16-bit
    // counts, which the case below changes from 1 to 2 while only one record exists.
    const std::string plainEnd("PK\x05\x06\0\0\0\0", 8);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t open;
        std::int32_t count;
    };
    // A count too large for the directory's 46-byte records gives ZIPRES_OPEN, while a count that
    // fits but exceeds maxEntries 3 gives ZIPRES_REFUSED.
    const Case cases[] = {
        {"ZIP64 end records, true count", MakeZip64Archive(1), ZIPRES_OK, 1},
        {"ZIP64 end records, 2^31-1 entries", MakeZip64Archive(0x7FFFFFFF), ZIPRES_OPEN, 0},
        {"ZIP64 end records, 2^64-1 entries", MakeZip64Archive(UINT64_MAX), ZIPRES_OPEN, 0},
        {"end record, two entries for one record",
         ReplaceBytes(plain, plainEnd + std::string("\1\0\1\0", 4), plainEnd + std::string("\2\0\2\0", 4)),
         ZIPRES_OPEN, 0},
        {"as many entries as the limit", MakeOverlappingArchive(3, 10), ZIPRES_OK, 3},
        {"one entry beyond the limit", MakeOverlappingArchive(4, 10), ZIPRES_REFUSED, 0},
    };
    for (const Case& c : cases) {
        const ZipArchivePtr archive = OpenMemory(c.bytes);
        EXPECT_EQ(g_nZipLastResult.load(), c.open) << c.what;
        if (!archive)
            continue;
        ZipEntryInfo entry;
        // Reading the last entry, count-1, shows that the count that was accepted is real.
        ASSERT_EQ(ZipGetEntry(archive.get(), -1, &entry), ZIPRES_OK) << c.what;
        EXPECT_EQ(entry.index, c.count) << c.what;
        EXPECT_EQ(ReadIntoMemory(archive.get(), c.count - 1), ZIPRES_OK) << c.what;
    }
}

// Each directory record gives the place of the next: past a broken record no later entry can be found, so
// those answer at once, while the entries before it still come out, in any order.
TEST_F(ZipArchiveReaderTest, BrokenDirectoryRecordEndsTheWalkThere) {
    std::string bytes = MakeZipArchive({{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}});
    const std::string signature("PK\x01\x02", 4);
    // Breaks the second directory signature, so entry 1's record is damaged.
    bytes[bytes.find(signature, bytes.find(signature) + 1)] = 'X';
    const ZipArchivePtr archive = OpenMemory(bytes);
    ASSERT_TRUE(archive);
    const fs::path out = Folder("walk");

    ZipEntryInfo entry;
    EXPECT_EQ(ZipGetEntry(archive.get(), 0, &entry), ZIPRES_OK);
    // Entry 2's place comes from entry 1's broken record, so both answer ZIPRES_READ.
    EXPECT_EQ(ZipGetEntry(archive.get(), 1, &entry), ZIPRES_READ);
    EXPECT_EQ(ZipGetEntry(archive.get(), 2, &entry), ZIPRES_READ);
    EXPECT_EQ(ExtractTo(archive.get(), 2, out / "three.txt"), ZIPRES_READ);
    // Entry 0 still unpacks after the failures, both into memory and to a file.
    EXPECT_EQ(ReadIntoMemory(archive.get(), 0), ZIPRES_OK);
    EXPECT_EQ(ExtractTo(archive.get(), 0, out / "one.txt"), ZIPRES_OK);
    EXPECT_EQ(test_support::ReadFileBytes(out / "one.txt"), "1");
    // Entry 1 fails in memory mode too, not only through ZipGetEntry and file extraction.
    EXPECT_EQ(ReadIntoMemory(archive.get(), 1), ZIPRES_READ);
}

// Directory records that share one compressed stream unpack it again and again. The cap on the bytes a
// handle unpacks stops them, in every mode, and no file gets a byte beyond it.
TEST_F(ZipArchiveReaderTest, UnpackedBytesCapStopsOverlappingEntries) {
    constexpr std::uint64_t kEntrySize = 1 << 20;
    // 3.5 MiB: three 1 MiB entries fit in 3 MiB, and a fourth would need 4 MiB, so it is refused.
    constexpr std::uint64_t kCap = 3 * kEntrySize + kEntrySize / 2;
    SetArchiveLimitsForTesting({.maxUnpackedBytes = kCap});
    const std::string bomb = MakeOverlappingArchive(6, kEntrySize);
    const std::vector<std::uint32_t> expected = {ZIPRES_OK,      ZIPRES_OK,      ZIPRES_OK,
                                                 ZIPRES_REFUSED, ZIPRES_REFUSED, ZIPRES_REFUSED};

    const ZipArchivePtr toFiles = OpenMemory(bomb);
    ASSERT_TRUE(toFiles);
    const fs::path out = Folder("bomb");
    std::vector<std::uint32_t> results;
    for (std::int32_t i = 0; i < 6; ++i)
        results.push_back(ExtractTo(toFiles.get(), i, out / ("e" + std::to_string(i))));
    EXPECT_EQ(results, expected);
    std::uint64_t written = 0;
    for (const auto& item : fs::directory_iterator(out))
        written += item.file_size();
    // e0 to e2 are written whole, and e3 may be partly written before the cap stops it. The total
    // lies between 3 MiB and 3.5 MiB.
    EXPECT_GE(written, 3 * kEntrySize);
    EXPECT_LE(written, kCap);

    // Another handle has an allowance of its own; memory extraction counts against it as well.
    const ZipArchivePtr toMemory = OpenMemory(bomb);
    ASSERT_TRUE(toMemory);
    results.clear();
    // The fresh handle's allowance starts again, so memory extraction gives the same three
    // successes followed by refusals.
    for (std::int32_t i = 0; i < 6; ++i)
        results.push_back(ReadIntoMemory(toMemory.get(), i));
    EXPECT_EQ(results, expected);
}

} // namespace
