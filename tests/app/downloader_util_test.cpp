/*
 * Checks CDownloaderUtil's fixed program folders, its rules for a chosen download folder, how it
 * counts URL file-name lengths, free space read through a replaceable disk-space source, how far
 * folder creation may reach from HOME, and the INI store for saved download paths. Each test calls
 * the utility directly and checks its return values, the files it writes or the folders it makes.
 * The tests read HOME and XDG_CONFIG_HOME as they find them, and the last one changes both.
 */
#include "app/downloader_util.h"
#include "app/registry_store.h"
#include "port/disk_space.h"
#include "tests/support/temp_home.h"

#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

namespace {

// Joins `count` copies of `piece`, used to build a long path out of multibyte characters.
std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

TEST(DownloaderUtilTest, FoldersOfTheProgramAndTheDefaultDownloadFolder) {
    const CDownloaderUtil util;
    std::string folder;
    util.GetMakerProgramFolder(folder);
    EXPECT_EQ(folder, "/opt/Tesvar/");
    util.GetDownloaderFolder(folder);
    EXPECT_EQ(folder, "/opt/Tesvar/RAZUrezuzorer/");
    util.GetEngineExePath(folder);
    EXPECT_EQ(folder, "/opt/Tesvar/RAZUrezuzorer/RAZUrezuzorerEngine.exe");
    EXPECT_EQ(util.GetDefaultDownloadFolder("falmire"),
              std::string(std::getenv("HOME")) + "/Download/falmire/");
}

// `chosen` goes in and `withSlash` is what CheckChosenFolder leaves in it, so a trailing slash is
// expected even on a refusal; `longestFileName` sets the length of the second URL's file name.
struct RefusalCase {
    std::string chosen;
    int longestFileName;
    FolderRefusal refusal;
    std::string withSlash;
};

// The limit depends on the longest file name: with a 20-character name a 217-character folder
// passes, and with a 60-character name only 189 passes; one character more refuses either. The
// Korean path is 217 characters but 639 bytes in UTF-8, so length is counted in characters. "/USR"
// and "/usrlocal" pass because matching is case-sensitive and by whole component. Subfolders of a
// system folder are refused, but only the engine folder itself is refused, not its subfolders.
TEST(DownloaderUtilTest, ChosenFolderRules) {
    const std::string p217 = "/" + std::string(216, 'a');
    const std::string p189 = "/" + std::string(188, 'a');
    const std::string korean217 = "/home/" + Repeat("가", 211);
    const std::vector<RefusalCase> cases{
        {p217, 20, FolderRefusal::None, p217 + "/"},
        {p217 + "a", 20, FolderRefusal::TooLong, p217 + "a/"},
        {korean217, 20, FolderRefusal::None, korean217 + "/"},
        {p189, 60, FolderRefusal::None, p189 + "/"},
        {p189 + "a", 60, FolderRefusal::TooLong, p189 + "a/"},
        {"/", 20, FolderRefusal::SystemFolder, "/"},
        {"/usr", 20, FolderRefusal::SystemFolder, "/usr/"},
        {"/etc/x/y/", 20, FolderRefusal::SystemFolder, "/etc/x/y/"},
        {"/var/tmp", 20, FolderRefusal::SystemFolder, "/var/tmp/"},
        {"/USR", 20, FolderRefusal::None, "/USR/"},
        {"/usrlocal", 20, FolderRefusal::None, "/usrlocal/"},
        {"/opt/Tesvar/RAZUrezuzorer", 20, FolderRefusal::EngineFolder, "/opt/Tesvar/RAZUrezuzorer/"},
        {"/opt/tesvar/razurezuzorer", 20, FolderRefusal::None, "/opt/tesvar/razurezuzorer/"},
        {"/opt/Tesvar/RAZUrezuzorer/sub", 20, FolderRefusal::None, "/opt/Tesvar/RAZUrezuzorer/sub/"},
        {"/home/user/Download/falmire", 20, FolderRefusal::None, "/home/user/Download/falmire/"},
    };
    const CDownloaderUtil util;
    for (const RefusalCase& c : cases) {
        // The short name is always shorter than `longestFileName`, so the second URL sets the
        // longest name.
        const std::vector<std::string> urls{"http://h/GAMEINSTALL/short.zip",
                                            "http://h/GAMEINSTALL/" + std::string(c.longestFileName, 'f')};
        std::string chosen = c.chosen;
        EXPECT_EQ(util.CheckChosenFolder(chosen, urls), c.refusal) << c.chosen;
        EXPECT_EQ(chosen, c.withSlash);
    }
    EXPECT_EQ(FolderRefusalText(FolderRefusal::TooLong),
              "선택하신 경로의 길이가 너무 길어 사용하실 수 없습니다.");
    EXPECT_EQ(FolderRefusalText(FolderRefusal::SystemFolder), "선택하신 경로는 사용하실 수 없습니다(1).");
    EXPECT_EQ(FolderRefusalText(FolderRefusal::EngineFolder), "선택하신 경로는 사용하실 수 없습니다(2).");
    // No refusal maps to an empty text.
    EXPECT_EQ(FolderRefusalText(FolderRefusal::None), "");
}

// Counts characters after the last slash: "설치.exe" is 6 characters, a string with no slash counts
// whole, and a trailing slash gives 0.
TEST(DownloaderUtilTest, UrlFileNameLengthCountsCharacters) {
    EXPECT_EQ(CDownloaderUtil::GetUrlFileNameLength("http://h/a/setup.exe"), 9);
    EXPECT_EQ(CDownloaderUtil::GetUrlFileNameLength("noslash"), 7);
    EXPECT_EQ(CDownloaderUtil::GetUrlFileNameLength("http://h/"), 0);
    EXPECT_EQ(CDownloaderUtil::GetUrlFileNameLength("http://h/설치.exe"), 6);
}

// Always reports 1048576 free bytes and records the path asked; `answers` decides whether the
// query reports success.
class FixedDiskSpace : public port::DiskSpaceSource {
public:
    bool freeBytes(const std::string& path, std::uint64_t& bytes) override {
        asked = path;
        bytes = 1048576;
        return answers;
    }
    bool answers = true;
    std::string asked;
};

TEST(DownloaderUtilTest, FreeSpaceAndTheChooserTexts) {
    FixedDiskSpace disk;
    // Installed for every caller in the process; the reset below runs even when an EXPECT fails,
    // because EXPECT does not end the test.
    port::setDiskSpaceSourceForTesting(&disk);
    EXPECT_EQ(CDownloaderUtil::GetDiskFreeBytes("/data/game/"), 1048576u);
    EXPECT_EQ(disk.asked, "/data/game/");
    disk.answers = false;
    // The fake still writes 1048576, yet the result is 0, so a failed query's value is thrown
    // away.
    EXPECT_EQ(CDownloaderUtil::GetDiskFreeBytes("/data/game/"), 0u);
    port::setDiskSpaceSourceForTesting(nullptr);

    // Sizes are shown in binary units with two decimals: 1536 gives "1.50 KB" and 1048576 gives
    // "1.00 MB".
    EXPECT_EQ(FolderChooserTitle(0), "최소 0 Bytes의 용량이 필요합니다.\n");
    EXPECT_EQ(FolderChooserStatus(1536, 1048576), "최소 1.50 KB의 용량이 필요합니다.\n남은용량 : 1.00 MB");
}

// Inside the home folder the whole missing path is made (a first run's "~/Download/<game>/"), also through a
// link of the user's own (downloads kept on another disk); a file on the way ends it, and a path with a ".."
// makes nothing, so nothing is made outside the home but below such a link. Outside it only the last level
// is made, when its parent exists.
TEST(DownloaderUtilTest, CreateFolderIfMissingMakesTheWholePathOnlyInsideTheHome) {
    namespace fs = std::filesystem;
    // Sets up a folder outside the home, a link inside the home that leads there, and a regular
    // file that blocks any path through it.
    const fs::path home = std::getenv("HOME");
    const fs::path outside = test_support::currentHome().root() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, home / "link");
    std::ofstream((home / "file").string()) << "x";
    // An empty `made` or `notMade` skips that check.
    struct Case {
        fs::path path;
        fs::path made;    // a folder there afterwards
        fs::path notMade; // nothing there afterwards
    };
    const Case cases[] = {
        {home / "Download/falmire/", home / "Download/falmire", {}},
        {home / "a/b/c", home / "a/b/c", {}},
        {home / "link/game/", outside / "game", {}},
        {home / "file/game/", {}, home / "file/game"},
        {home / "up/../../escaped/", {}, home.parent_path() / "escaped"},
        {home / "up/../../escaped/", {}, home / "up"},
        {outside / "one", outside / "one", {}},
        {outside / "two/three", {}, outside / "two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        CDownloaderUtil::CreateFolderIfMissing(c.path.string());
        if (!c.made.empty()) {
            // symlink_status keeps a link to a folder from passing as a made folder.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.made)));
        }
        if (!c.notMade.empty()) {
            // symlink_status also counts a dangling link as something that is there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.notMade)));
        }
    }
    // The blocking file must stay a file, not be replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(home / "file"));
}

// "/", "\" and "%" in a game name become %2F, %5C and %25, so QSettings sees no group separator.
// The empty childGroups and the count of exactly two keys confirm this.
TEST(DownloaderUtilTest, DownloadPathIsStoredUnderAnEscapedName) {
    CDownloaderUtil::SaveDownloadPath("falmire", "/home/u/Download/falmire/");
    CDownloaderUtil::SaveDownloadPath("a/b\\c%d", "/data/x/");

    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Tesvar Inc./DownloadPath.ini";
    EXPECT_EQ(RegistryKeyFile(kDownloadPathKey), file);
    QSettings store(QString::fromStdString(file), QSettings::IniFormat);
    EXPECT_EQ(store.value("falmire").toString().toStdString(), "/home/u/Download/falmire/");
    EXPECT_EQ(store.value("a%2Fb%5Cc%25d").toString().toStdString(), "/data/x/");
    EXPECT_THAT(store.childGroups(), testing::IsEmpty());
    EXPECT_EQ(store.childKeys().size(), 2);
}

// Without XDG_CONFIG_HOME and with a relative HOME there is no store file, and the write reports
// failure.
TEST(DownloaderUtilTest, StoreWriteFailsQuietlyWithoutAConfigurationFolder) {
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "relative", 1);
    EXPECT_EQ(RegistryKeyFile(kDownloadPathKey), "");
    EXPECT_FALSE(WriteRegistryString(kDownloadPathKey, "falmire", "/x/"));
}

} // namespace
