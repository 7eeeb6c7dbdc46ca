#include "app/skin_archive.h"
#include "port/archive/archive_limits.h"
#include "tests/app/qt_test_app.h"
#include "tests/support/file_bytes.h"
#include "tests/support/zip_fixture.h"

#include <QBuffer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using test_support::MakeZipArchive;

std::string Encoded(int width, int height, const char* format) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes.toStdString();
}

// A small skin: the background, a button picture that is really a PNG, a text and a picture in a sub-folder.
QByteArray SkinArchive() {
    const std::string archive = MakeZipArchive({
        {"bk_main.jpg", Encoded(640, 380, "JPG")},
        {"btn_start.jpg", Encoded(80, 24, "PNG")},
        {"readme.txt", "not a picture"},
        {"extra/progressbar.jpg", Encoded(282, 10, "JPG")},
    });
    return QByteArray(archive.data(), static_cast<qsizetype>(archive.size()));
}

class SkinArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { app_test::qtApp(); }
    void TearDown() override { SetArchiveLimitsForTesting(ArchiveLimits{}); }
};

TEST_F(SkinArchiveTest, UnpacksIntoAPrivateRuntimeFolderAndDecodesByContent) {
    const QByteArray archive = SkinArchive();
    const std::map<QString, QImage> pictures = UnpackSkin(archive, "G0123");

    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures.at("bk_main.jpg").size(), QSize(640, 380));
    EXPECT_EQ(pictures.at("btn_start.jpg").size(), QSize(80, 24));
    EXPECT_TRUE(pictures.at("readme.txt").isNull());
    EXPECT_EQ(pictures.at("extra/progressbar.jpg").size(), QSize(282, 10));

    const fs::path base = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "tesvar-skin";
    EXPECT_EQ(SkinFolderFor("G0123"), base.string() + "/G0123/");
    EXPECT_EQ(fs::status(base).permissions(), fs::perms::owner_all);
    EXPECT_EQ(test_support::ReadFileBytes(base / "G0123/readme.txt"), "not a picture");
}

TEST_F(SkinArchiveTest, FallsBackToSubFoldersWhenTheFolderCannotBeWritten) {
    const QByteArray archive = SkinArchive();
    const std::string folder = SkinFolderFor("G7");
    ASSERT_FALSE(folder.empty());

    // The skin folder holds a link where the background goes, its sub-folder 0 a folder in that place.
    const fs::path outside = fs::path(std::getenv("HOME")) / "outside.jpg";
    std::ofstream(outside) << "keep me";
    fs::create_directories(folder);
    fs::create_symlink(outside, folder + "bk_main.jpg");
    fs::create_directories(folder + "0/bk_main.jpg");

    EXPECT_EQ(UnpackSkinInto(folder, archive.constData(), archive.size()), folder + "1/");
    EXPECT_EQ(test_support::ReadFileBytes(outside), "keep me");

    const std::map<QString, QImage> pictures = UnpackSkin(archive, "G7");
    EXPECT_EQ(pictures.at("bk_main.jpg").size(), QSize(640, 380));
    EXPECT_EQ(test_support::ReadFileBytes(outside), "keep me");
}

TEST_F(SkinArchiveTest, DamagedArchiveGivesNoPicturesAndTheLastSubFolder) {
    const QByteArray damaged = SkinArchive().left(200);
    const std::string folder = SkinFolderFor("G8");
    std::vector<std::string> names;
    EXPECT_FALSE(ListSkinEntries(names, damaged.constData(), damaged.size()));
    EXPECT_FALSE(ExtractSkinArchive(folder, damaged.constData(), damaged.size()));
    EXPECT_EQ(UnpackSkinInto(folder, damaged.constData(), damaged.size()), folder + "4/");
    EXPECT_TRUE(UnpackSkin(damaged, "G8").empty());
    EXPECT_FALSE(ExtractSkinArchive("", SkinArchive().constData(), SkinArchive().size()));
}

TEST_F(SkinArchiveTest, ReadOnlyPicturesOfAnEarlierRunAreMadeWritable) {
    const std::string folder = SkinFolderFor("G9");
    fs::create_directories(folder);
    std::ofstream(folder + "btn_stop.jpg") << "old";
    fs::permissions(folder + "btn_stop.jpg", fs::perms::owner_read | fs::perms::group_read);

    EXPECT_FALSE(PrepareSkinFolder(""));
    EXPECT_TRUE(PrepareSkinFolder(folder));
    EXPECT_NE(fs::status(folder + "btn_stop.jpg").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(SkinArchiveTest, GameCodeStaysOneFolderAndTheCacheStandsInForTheRuntimeFolder) {
    const std::string base = SkinBaseFolder();
    for (const char* code : {"../../escape", "a/b\\c", "..", ""}) {
        const fs::path folder = SkinFolderFor(code);
        EXPECT_EQ(folder.parent_path().parent_path().string() + "/", base) << code;
    }

    // A runtime folder whose skin folder is a link is passed over for the cache.
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime / "tesvar-skin");
    fs::create_directory_symlink(fs::path(std::getenv("HOME")), runtime / "tesvar-skin");
    const fs::path cache = fs::path(std::getenv("XDG_CACHE_HOME")) / "tesvar-skin";
    EXPECT_EQ(SkinBaseFolder(), cache.string() + "/");
    EXPECT_EQ(fs::status(cache).permissions(), fs::perms::owner_all);
}

// A few bytes that announce 2^31-1 entries once kept the skin step looping for minutes; such an archive is
// refused at once, and the skin is left without pictures.
TEST_F(SkinArchiveTest, ArchiveAnnouncingMoreEntriesThanItHoldsEndsAtOnceWithoutPictures) {
    const std::string hostile = test_support::MakeZip64Archive(0x7FFFFFFF);
    const QByteArray archive(hostile.data(), static_cast<qsizetype>(hostile.size()));
    EXPECT_TRUE(UnpackSkin(archive, "G10").empty());
}

// Directory records that share one compressed stream pass the cap on unpacked bytes. The reader refuses
// such an archive in every folder alike, so the skin unpacks it once, up to the cap, and tries no
// sub-folder: each would take another cap's worth of bytes.
TEST_F(SkinArchiveTest, ArchiveBeyondTheLimitsIsNotUnpackedAgainIntoTheSubFolders) {
    constexpr std::uintmax_t kCap = 1 << 20;
    SetArchiveLimitsForTesting({.maxUnpackedBytes = kCap});
    const std::string bomb = test_support::MakeOverlappingArchive(16, kCap / 4);
    const std::string folder = SkinFolderFor("G11");

    EXPECT_FALSE(ExtractSkinArchive(folder, bomb.data(), static_cast<std::int64_t>(bomb.size())));
    EXPECT_EQ(UnpackSkinInto(folder, bomb.data(), static_cast<std::int64_t>(bomb.size())), folder);
    EXPECT_FALSE(fs::exists(folder + "0"));
    std::uintmax_t written = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        written += item.is_regular_file() ? item.file_size() : 0;
    EXPECT_LE(written, kCap);
}

TEST_F(SkinArchiveTest, LoadBitmapFileGivesNullForMissingAndUndecodableFiles) {
    const fs::path home = std::getenv("HOME");
    std::ofstream(home / "broken.jpg") << Encoded(10, 10, "JPG").substr(0, 20);
    EXPECT_TRUE(LoadBitmapFile((home / "missing.jpg").string()).isNull());
    EXPECT_TRUE(LoadBitmapFile((home / "broken.jpg").string()).isNull());
}

} // namespace
