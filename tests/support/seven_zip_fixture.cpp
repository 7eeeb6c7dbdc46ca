/*
 * Builds 7z archives for tests in two ways and returns their bytes. MakeSevenZipArchive writes the
 * entries as real files and folders under a fresh folder of the current test home, then runs the
 * external 7zz tool over them. MakeCraftedSevenZip writes entry headers straight through
 * libarchive, so names and link types are stored as given. Both read the finished archive back
 * with ReadFileBytes, and failures are reported as non-fatal test expectations.
 */
#include "tests/support/seven_zip_fixture.h"

#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace test_support {
namespace {

namespace fs = std::filesystem;

fs::path FreshFolder(const std::string& stem) {
    // A process-wide counter keeps each call's folder distinct within one home, giving names such
    // as seven-zip-1 and then seven-zip-2.
    static int counter = 0;
    const fs::path folder = currentHome().root() / (stem + "-" + std::to_string(++counter));
    fs::create_directories(folder);
    return folder;
}

} // namespace

std::string MakeSevenZipArchive(const std::vector<SevenZipFixtureEntry>& entries,
                                const std::vector<std::string>& methodSwitches) {
    const fs::path folder = FreshFolder("seven-zip");
    const fs::path content = folder / "content";
    fs::create_directories(content);
    for (const SevenZipFixtureEntry& entry : entries) {
        const fs::path path = content / entry.name;
        // A trailing '/' marks a folder: it is created empty, with no data and no permission
        // change.
        if (!entry.name.empty() && entry.name.back() == '/') {
            fs::create_directories(path);
            continue;
        }
        // Creates the parent folders that nested names such as "a/b/c.txt" need.
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // 7zz runs.
        std::ofstream(path, std::ios::binary) << entry.data;
        // Removing every write bit leaves the file read-only when the tool reads its permissions.
        if (entry.readOnly)
            fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    }
    const fs::path archive = folder / "fixture.7z";
    // A fixed command over paths of the test's own folder; "-spd" keeps wildcards out of the names.
    std::string command = "cd '" + content.string() + "' && 7zz a -t7z -bd -spd";
    for (const std::string& option : methodSwitches)
        command += " '" + option + "'";
    // Archiving '.' from inside content stores names relative to it; the tool's output is
    // discarded.
    command += " '" + archive.string() + "' . >/dev/null 2>&1";
    // A non-zero status fails the test, but the function still goes on to read the archive path.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return test_support::ReadFileBytes(archive);
}

std::string MakeCraftedSevenZip(const std::vector<CraftedEntry>& entries) {
    // The deleter frees the writer however the function ends.
    const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                         archive_write_free);
    const fs::path path = FreshFolder("crafted") / "crafted.7z";
    archive_write_set_format_7zip(writer.get());
    EXPECT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
    for (const CraftedEntry& entry : entries) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> header(archive_entry_new(),
                                                                                   archive_entry_free);
        archive_entry_set_pathname(header.get(), entry.name.c_str());
        // An empty linkTarget gives a regular file; any other value gives a symbolic link.
        archive_entry_set_filetype(header.get(), entry.linkTarget.empty() ? AE_IFREG : AE_IFLNK);
        archive_entry_set_perm(header.get(), 0644);
        if (!entry.linkTarget.empty())
            archive_entry_set_symlink(header.get(), entry.linkTarget.c_str());
        // The size is the data length, for links too; nothing is written for empty data.
        archive_entry_set_size(header.get(), static_cast<la_int64_t>(entry.data.size()));
        EXPECT_EQ(archive_write_header(writer.get(), header.get()), ARCHIVE_OK);
        if (!entry.data.empty())
            archive_write_data(writer.get(), entry.data.data(), entry.data.size());
    }
    // Closing finishes the archive on disk before its bytes are read back.
    EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
    return test_support::ReadFileBytes(path);
}

} // namespace test_support
