/*
 * Checks how a download list reads an update manifest body. Each case installs or removes the
 * stamped program as the engine, resets the library log, delivers a built manifest to a fresh
 * list, and compares the result code, the files listed and the version-check lines logged. Listed
 * and ListedFiles turn the list into comparable values, and VersionLogLines reads the check's
 * lines back from the log. Further tests cover the version kept for later, archive URLs listed
 * only once, an engine folder that cannot be made, and the helpers for adding files, archive kinds
 * and path splitting.
 */
#include "hivemesh/engine/extract/archive_extraction.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/update_manifest.h"
#include "hivemesh/engine/update/update_result.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// What a list holds after the manifest: {archive URL, digest URL, name, folder}.
struct Listed {
    std::string url;
    std::string digestUrl;
    std::string name;
    std::string folder;
    // Defaulted equality lets ElementsAreArray compare whole records, and PrintTo beside it gives
    // gmock readable output when they differ.
    bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& listed, std::ostream* out) {
    *out << "{" << listed.url << ", " << listed.digestUrl << ", " << listed.name << ", " << listed.folder
         << "}";
}

// Copies the four strings of each file in list order, so a case's expected vector checks order as
// well as content.
std::vector<Listed> ListedFiles(const CDownloadFileList& list) {
    std::vector<Listed> files;
    for (const auto& file : list.Files())
        files.push_back({file->Url(), file->DigestUrl(), file->Name(), file->Folder()});
    return files;
}

// The lines of the version check in the library log, without their time stamps.
std::vector<std::string> VersionLogLines() {
    // Reads the log from its start on each call; the cases call ut_LogReset before each delivery
    // so that only that delivery's lines are found.
    std::ifstream in(ut_GetLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Everything up to and including the first "] " is treated as the stamp. Since "] " was
        // found, text + 2 is at most the line's length, so compare cannot start past the end; only
        // lines whose text begins with the 13-character tag are kept.
        const std::size_t text = line.find("] ");
        if (text != std::string::npos && line.compare(text + 2, 13, "[HivemeshLib]") == 0)
            lines.push_back(line.substr(text + 2));
    }
    return lines;
}

std::string EngineFolder() {
    std::string folder;
    // The expected Listed records use this string as their folder, so listed files must carry
    // exactly what the path provider gives.
    g_GetPath.GetEnginePath(folder);
    return folder;
}

std::string Manifest(const std::string& fileChildren) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updater>\n  <file>\n" + fileChildren +
           "  </file>\n  <all><all url=\"http://cdn/all.7z\" "
           "hash=\"http://cdn/all.7z.md4\"/></all>\n</updater>\n";
}

// Builds one self-closing element. For example, Entry("h.dll", "url=\"x\"") gives four spaces,
// then <h.dll url="x"/>, then a newline.
std::string Entry(const std::string& name, const std::string& attributes) {
    return "    <" + name + " " + attributes + "/>\n";
}

const std::string kEngineUrl = "url=\"http://cdn/engine.7z\" hash=\"http://cdn/engine.7z.md4\"";

// Delivered with no URL, and the list's own result code is passed back unchanged.
std::uint32_t Deliver(CDownloadFileList& list, const std::string& body) {
    return list.OnManifestData(nullptr, reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
}

class UpdateManifestTest : public ::testing::Test {
protected:
    // Puts the stamped program into the engine folder as the engine, or removes it.
    void InstallEngine(bool installed) {
        fs::create_directories(EngineFolder());
        const fs::path engine = fs::path(EngineFolder()) / ENGINE_FILE_NAME;
        // Removing first matters because copy_file, with default options, fails when the target
        // exists; each case therefore starts from no engine at all.
        fs::remove(engine);
        if (installed)
            fs::copy_file(STAMPED_PROGRAM_PATH, engine);
    }
};

TEST_F(UpdateManifestTest, ManifestsAgainstAnInstalledStampedProgram) {
    struct Case {
        const char* what;
        bool installed;
        std::string body;
        std::uint32_t result;
        std::vector<Listed> listed;
        std::vector<std::string> log;
    };
    const std::string folder = EngineFolder();
    const Listed engineArchive{"http://cdn/engine.7z", "http://cdn/engine.7z.md4", ENGINE_FILE_NAME, folder};
    const Listed allArchive{"http://cdn/all.7z", "http://cdn/all.7z.md4", ENGINE_FILE_NAME, folder};
    const std::string sameVersion = "[HivemeshLib] Current Version: 3.2.0.15 / New Version: 3.2.0.15";
    const std::string newVersion = "[HivemeshLib] Current Version: 3.2.0.15 / New Version: 3.2.1.0";
    const std::string ver = "ver=\"3.2.1.0\"";
    // A 256-character value is too long for the fields. The cases show that a url this long is
    // refused, while a hash this long is dropped and the file is listed without a digest URL.
    const std::string longUrl(256, 'u');
    const Case cases[] = {
        {"equal version",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"3.2.0.15\"")),
         UPDATE_RESULT_DONE,
         {},
         {sameVersion, "[HivemeshLib] Update File (Count: 0)"}},
        {"new version, one child",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " " + ver)),
         UPDATE_RESULT_DONE,
         {engineArchive},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"new version, two children",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " " + ver) +
                  Entry("helper.dll", "url=\"http://cdn/h.7z\"")),
         UPDATE_RESULT_DONE,
         {allArchive},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"no program installed",
         false,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"3.2.0.15\"")),
         UPDATE_RESULT_DONE,
         {engineArchive},
         {"[HivemeshLib] Current Version:  / New Version: 3.2.0.15", "[HivemeshLib] Update File (Count: 2)"}},
        {"name in other case",
         true,
         Manifest(Entry("razurezuzorv32.EXE", kEngineUrl + " " + ver)),
         UPDATE_RESULT_DONE,
         {engineArchive},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"no digest URL",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, "url=\"http://cdn/engine.7z\" " + ver)),
         UPDATE_RESULT_DONE,
         {{"http://cdn/engine.7z", "", ENGINE_FILE_NAME, folder}},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"missing ver",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl)),
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {}},
        {"empty ver",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"\"")),
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {}},
        {"missing url",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, "hash=\"http://cdn/e.md4\" " + ver)),
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"missing entry",
         true,
         Manifest(Entry("other.exe", kEngineUrl + " " + ver)),
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {}},
        {"two children, \"all\" without url",
         true,
         "<u><file>" + Entry(ENGINE_FILE_NAME, kEngineUrl + " " + ver) + Entry("h.dll", kEngineUrl) +
             "</file></u>",
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        // Values longer than their fields are refused, never cut or written past them.
        {"over-long url",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, "url=\"" + longUrl + "\" " + ver)),
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"over-long hash",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, "url=\"http://cdn/engine.7z\" hash=\"" + longUrl + "\" " + ver)),
         UPDATE_RESULT_DONE,
         {{"http://cdn/engine.7z", "", ENGINE_FILE_NAME, folder}},
         {newVersion, "[HivemeshLib] Update File (Count: 2)"}},
        {"over-long ver",
         true,
         Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"" + std::string(128, '9') + "\"")),
         UPDATE_RESULT_BAD_MANIFEST,
         {},
         {}},
        {"not XML", true, "HTTP error page, not a manifest", UPDATE_RESULT_BAD_MANIFEST, {}, {}},
        {"empty body", true, "", UPDATE_RESULT_EMPTY_BODY, {}, {}},
    };
    // Each case gets its own install state, an empty log and a fresh list, so no file from an
    // earlier case can be found again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallEngine(c.installed);
        ut_LogReset();
        CDownloadFileList list;
        EXPECT_EQ(Deliver(list, c.body), c.result);
        EXPECT_THAT(ListedFiles(list), ElementsAreArray(c.listed));
        EXPECT_THAT(VersionLogLines(), ElementsAreArray(c.log));
    }
}

TEST_F(UpdateManifestTest, ReadVersionIsKeptForTheLaunchReport) {
    InstallEngine(true);
    CDownloadFileList list;
    EXPECT_EQ(list.Version(), "");
    ASSERT_EQ(Deliver(list, Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"3.2.1.0\""))),
              UPDATE_RESULT_DONE);
    EXPECT_EQ(list.Version(), "3.2.1.0");
    // A refused body, here null data, leaves the version read earlier in place.
    EXPECT_EQ(list.OnManifestData(nullptr, nullptr, 10), UPDATE_RESULT_EMPTY_BODY);
    EXPECT_EQ(list.Version(), "3.2.1.0");
}

TEST_F(UpdateManifestTest, AnArchiveUrlAlreadyListedIsListedOnce) {
    InstallEngine(true);
    CDownloadFileList list;
    // The update downloader lists the manifest itself first; an archive at that very URL adds nothing.
    ASSERT_TRUE(list.AddFile("http://cdn/engine.7z", nullptr, nullptr, nullptr));
    const std::string manifest = Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"3.2.1.0\""));
    EXPECT_EQ(Deliver(list, manifest), UPDATE_RESULT_DONE);
    // Still one file: the manifest's archive URL matches the entry that was already there.
    EXPECT_EQ(list.Files().size(), 1u);
    // A manifest read twice lists its archive once.
    CDownloadFileList twice;
    EXPECT_EQ(Deliver(twice, manifest), UPDATE_RESULT_DONE);
    // The second delivery finds its archive already listed yet still reports DONE.
    EXPECT_EQ(Deliver(twice, manifest), UPDATE_RESULT_DONE);
    EXPECT_EQ(twice.Files().size(), 1u);
}

TEST_F(UpdateManifestTest, UnmakeableEngineFolderEndsTheUpdate) {
    // A file where the base folder should be.
    const fs::path base = fs::path(std::getenv("XDG_DATA_HOME")) / "Tesvar";
    // The temporary stream writes its text and closes at the end of the statement, leaving a
    // regular file at the base path.
    std::ofstream(base) << "in the way";
    CDownloadFileList list;
    EXPECT_EQ(Deliver(list, Manifest(Entry(ENGINE_FILE_NAME, kEngineUrl + " ver=\"3.2.1.0\""))),
              UPDATE_RESULT_NO_ENGINE_FOLDER);
    // When the folder cannot be made, neither a file nor the version is kept.
    EXPECT_THAT(list.Files(), IsEmpty());
    EXPECT_EQ(list.Version(), "");
}

TEST(UpdateFileList, AddFileKeepsTheFileAndRefusesListedUrls) {
    CDownloadFileList list;
    // Null and empty archive URLs are both refused.
    EXPECT_FALSE(list.AddFile(nullptr, "d", "n", "f/"));
    EXPECT_FALSE(list.AddFile("", "d", "n", "f/"));
    ASSERT_TRUE(list.AddFile("http://a/x.7z", "http://a/x.md4", "x.exe", "/e/"));
    const CDownloadFile& file = *list.Files().front();
    // Each added file names the list as its listener and itself as its context.
    EXPECT_EQ(file.Listener(), &list);
    EXPECT_EQ(file.Context(), &file);
    ASSERT_NE(file.Digest(), nullptr);
    // A named digest URL gives a digest record that starts with no data.
    EXPECT_TRUE(file.Digest()->data.empty());
    // Already listed as an archive URL or as a digest URL still to fetch.
    EXPECT_FALSE(list.AddFile("http://a/x.7z", nullptr, nullptr, nullptr));
    EXPECT_FALSE(list.AddFile("http://a/x.md4", nullptr, nullptr, nullptr));
    // FindByUrl matches a digest URL still to fetch, not only an archive URL.
    EXPECT_EQ(list.FindByUrl("http://a/x.md4"), &file);
    EXPECT_EQ(list.FindByUrl("http://a/other"), nullptr);
    // Without a digest URL there is no digest record.
    ASSERT_TRUE(list.AddFile("http://a/y.zip", "", "", ""));
    EXPECT_EQ(list.Files().back()->Digest(), nullptr);
    // Empty name and folder are accepted; the strings are kept as given.
    EXPECT_EQ(list.Files().back()->Folder(), "");
}

TEST(UpdateFileList, ArchiveKindComesFromTheUrlsExtension) {
    struct Case {
        const char* url;
        std::uint32_t kind;
    };
    // Only a URL ending exactly in .7z or .zip, in any case, gets a specific kind. A query string
    // after the extension, an extension with nothing before it, a trailing dot, or no extension at
    // all gives OTHER.
    const Case cases[] = {
        {"http://cdn/engine.7z", ARCHIVE_KIND_7Z},
        {"http://cdn/ENGINE.7Z", ARCHIVE_KIND_7Z},
        {"http://cdn/engine.zip", ARCHIVE_KIND_ZIP},
        {"http://cdn/engine.Zip", ARCHIVE_KIND_ZIP},
        {"http://cdn/engine.zip?v=2", ARCHIVE_KIND_OTHER},
        {"http://cdn.example/engine", ARCHIVE_KIND_OTHER},
        {"http://cdn/engine.tar.gz", ARCHIVE_KIND_OTHER},
        {".7z", ARCHIVE_KIND_OTHER},
        {"", ARCHIVE_KIND_OTHER},
        {"x.7z.", ARCHIVE_KIND_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetArchiveKind(c.url), c.kind) << c.url;
}

TEST(UpdateFileList, SplitPathKeepsTheSeparatorWithTheFolder) {
    std::string folder;
    std::string name;
    // The folder keeps the separator and the name is the rest. With no '/', the folder is empty
    // and the name is the whole string.
    SplitPath("/a/b/c.exe", folder, name);
    EXPECT_EQ(folder, "/a/b/");
    EXPECT_EQ(name, "c.exe");
    SplitPath("c.exe", folder, name);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(name, "c.exe");
}

} // namespace
