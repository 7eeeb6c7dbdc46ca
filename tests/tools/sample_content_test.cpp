/*
 * Checks the sample_content generators by writing their output under the temporary home and
 * reading it back by other means: the skin archive is unpacked with minizip and decoded with Qt,
 * the game files and file list are compared with gameFiles(), and the engine update's archive,
 * digest file, signature and manifest are checked with an MD4 oracle,
 * port::verifyDetachedSignature and the manifest parser CDownloadFileList. The skin test creates
 * the Qt application through guiApp before decoding any picture.
 */
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "port/detached_signature.h"
#include "tests/support/md4_oracle.h"
#include "tests/support/temp_home.h"
#include "tests/support/update_publisher.h"
#include "tools/sample_content/engine_update_files.h"
#include "tools/sample_content/game_files.h"
#include "tools/sample_content/skin_archive_writer.h"
#include "tools/sample_content/tiny_program.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unzip.h>
#include <vector>

namespace {

QGuiApplication& guiApp() {
    // The offscreen platform lets the application start without a display; it has to be set before
    // the first construction picks a platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // argc and argv are static because QGuiApplication keeps references to them for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "sample_content_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down at exit races Qt's own exit-time clean-up.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// The names and bytes of a ZIP archive's entries, in archive order.
std::vector<std::pair<std::string, std::string>> zipEntries(const std::filesystem::path& archive) {
    std::vector<std::pair<std::string, std::string>> entries;
    // An archive that cannot be opened gives an empty list.
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip)
        return entries;
    // The loop ends after the last entry or at the first failure to move to the next one.
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        // Names longer than 255 bytes come out cut short.
        char name[256] = {};
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
        unzOpenCurrentFile(zip);
        const int read = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        unzCloseCurrentFile(zip);
        // An entry whose read falls short of its uncompressed size gets empty bytes, so any
        // comparison with its expected content fails.
        entries.emplace_back(name, read == static_cast<int>(bytes.size()) ? bytes : std::string());
    }
    unzClose(zip);
    return entries;
}

// Every entry of a ZIP archive, decoded as a picture by its content.
std::map<std::string, QImage> readPictures(const std::filesystem::path& archive) {
    std::map<std::string, QImage> pictures;
    // A name that appears twice keeps its last picture, and bytes that do not decode give a null
    // QImage.
    for (const auto& [name, bytes] : zipEntries(archive))
        pictures[name] = QImage::fromData(QByteArray::fromStdString(bytes));
    return pictures;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

bool nearMagenta(QColor colour) {
    // The margins allow for the colour drift of lossy JPEG pictures.
    return colour.red() > 225 && colour.green() < 30 && colour.blue() > 225;
}

TEST(SampleSkinArchive, HoldsEveryPictureOfTheSkinWithTransparentButtonCorners) {
    guiApp();
    const std::filesystem::path archive = test_support::currentHome().root() / "skin_img.zip";
    ASSERT_TRUE(sample_content::writeSkinArchive(archive));
    const std::map<std::string, QImage> pictures = readPictures(archive);

    std::vector<std::string> expected = {"bk_main.jpg", "progressbar.jpg"};
    for (const char* button : {"start", "stop", "run", "close", "folder"}) {
        const std::string base = std::string("btn_") + button;
        // Every button has four pictures: the plain one and its _mo, _se and _di states.
        const std::vector<std::string> states = {base + ".jpg", base + "_mo.jpg", base + "_se.jpg",
                                                 base + "_di.jpg"};
        expected.insert(expected.end(), states.begin(), states.end());
        for (const std::string& state : states) {
            SCOPED_TRACE(state);
            ASSERT_TRUE(pictures.count(state));
            const QImage& picture = pictures.at(state);
            ASSERT_FALSE(picture.isNull());
            // Two opposite corners must be magenta and the centre must not, in every state.
            EXPECT_TRUE(nearMagenta(picture.pixelColor(0, 0)));
            EXPECT_TRUE(nearMagenta(picture.pixelColor(picture.width() - 1, picture.height() - 1)));
            EXPECT_FALSE(nearMagenta(picture.pixelColor(picture.width() / 2, picture.height() / 2)));
            EXPECT_EQ(picture.size(), pictures.at(states.front()).size());
            if (state != states.front()) {
                // Each state must differ from the plain picture while matching its size.
                EXPECT_NE(picture, pictures.at(states.front()));
            }
        }
    }
    std::vector<std::string> names;
    for (const auto& [name, picture] : pictures)
        names.push_back(name);
    // The archive must hold exactly these names, none missing and none extra.
    EXPECT_THAT(names, testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(pictures.at("bk_main.jpg").size(), QSize(640, 380));
    EXPECT_EQ(pictures.at("progressbar.jpg").size(), QSize(282, 10));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Every line must end in a carriage return, which is then cut off; an empty line fails
        // this check.
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        result.push_back(line.substr(0, line.size() - 1));
    }
    return result;
}

TEST(SampleFileList, NamesEveryWrittenFileWithTheInstallerLast) {
    const std::filesystem::path folder = test_support::currentHome().root();
    ASSERT_TRUE(sample_content::writeGameFiles(folder));
    const std::string url = "http://127.0.0.1:8080/GAMEINSTALL/";

    // false asks for a list that mixes full URLs with bare names, true for full URLs only.
    const std::vector<std::string> mixed = lines(sample_content::fileListText(url, false));
    const std::vector<std::string> absolute = lines(sample_content::fileListText(url, true));
    ASSERT_EQ(mixed.size(), sample_content::gameFiles().size());
    ASSERT_EQ(absolute.size(), mixed.size());
    int relativeLines = 0;
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        const std::string name = sample_content::gameFiles()[i].name;
        // Line i names gameFiles()[i], so the list keeps the order of gameFiles().
        EXPECT_EQ(absolute[i], url + name);
        EXPECT_THAT(mixed[i], testing::AnyOf(url + name, name));
        relativeLines += mixed[i] == name;
        EXPECT_EQ(std::filesystem::file_size(folder / name), sample_content::gameFiles()[i].size);
        if (!sample_content::gameFiles()[i].program) {
            // Every file that is not a program is at least 1 MiB.
            EXPECT_GE(sample_content::gameFiles()[i].size, 1024u * 1024u);
        }
    }
    // The mixed list must hold at least one bare name and at least one full URL.
    EXPECT_GT(relativeLines, 0);
    EXPECT_LT(relativeLines, static_cast<int>(mixed.size()));
    EXPECT_THAT(mixed.back(), testing::EndsWith("setup.exe"));

    EXPECT_TRUE(sample_content::gameFiles().back().program);
    std::ifstream installer(folder / "setup.exe", std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(installer), {}};
    // The installer written last must hold exactly the bytes of tinyProgramImage.
    EXPECT_EQ(bytes, sample_content::tinyProgramImage());
}

// Below the manifest URL's path: the manifest, which offers the stand-in's own version, and beside it the
// archive holding the stand-in under the engine's file name, the archive's digest file (as OpenSSL's MD4
// makes it) and its signature by the signer given.
TEST(SampleEngineUpdate, ManifestOffersTheStandInsSignedArchiveAndItsDigestFile) {
    const std::filesystem::path out = test_support::currentHome().root() / "sample-content";
    const std::string manifestUrl = "http://127.0.0.1:8080/tesvar/razurezuzor/update/v3_32/updater.xml";
    const test_support::TestUpdatePublisher publisher;
    ASSERT_TRUE(
        sample_content::writeEngineUpdate(out, manifestUrl, ENGINE_STAND_IN_PATH, publisher.Signer()));
    // The files land under out at the manifest URL's path.
    const std::filesystem::path folder = out / "tesvar/razurezuzor/update/v3_32";
    const std::string archive = readFile(folder / "RAZUrezuzorV32.zip");

    // The archive holds one entry, named ENGINE_FILE_NAME, with the exact bytes of the program at
    // ENGINE_STAND_IN_PATH.
    EXPECT_THAT(zipEntries(folder / "RAZUrezuzorV32.zip"),
                testing::ElementsAre(
                    std::pair<std::string, std::string>(ENGINE_FILE_NAME, readFile(ENGINE_STAND_IN_PATH))));
    // The oracle computes the digest file from the archive's bytes, and the .md4 file must match
    // it byte for byte.
    const std::vector<std::uint8_t> digest = test_support::Md4Oracle().blockDigestFile(
        reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    EXPECT_EQ(readFile(folder / "RAZUrezuzorV32.zip.md4"), std::string(digest.begin(), digest.end()));
    const std::string signature = readFile(folder / "RAZUrezuzorV32.zip.p7s");
    // The detached signature must verify over the archive's bytes against the publisher's roots
    // file.
    EXPECT_EQ(port::verifyDetachedSignature(reinterpret_cast<const std::uint8_t*>(archive.data()),
                                            archive.size(),
                                            reinterpret_cast<const std::uint8_t*>(signature.data()),
                                            signature.size(), publisher.RootsFile()),
              port::DetachedSignatureResult::Verified);
    const std::string folderUrl = "http://127.0.0.1:8080/tesvar/razurezuzor/update/v3_32/";
    // The manifest names the archive and its digest file by full URL in the same folder, with
    // version 3.2.1.0.
    EXPECT_EQ(readFile(folder / "updater.xml"),
              sample_content::engineManifestText(folderUrl + "RAZUrezuzorV32.zip",
                                                 folderUrl + "RAZUrezuzorV32.zip.md4", "3.2.1.0"));

    // The library reads it as an update of the engine program to the stand-in's version.
    CDownloadFileList list;
    const std::string manifest = readFile(folder / "updater.xml");
    // The parser must accept the manifest and return 0.
    EXPECT_EQ(
        list.OnManifestData(nullptr, reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()),
        0u);
    EXPECT_EQ(list.Version(), "3.2.1.0");
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_EQ(list.Files()[0]->Url(), folderUrl + "RAZUrezuzorV32.zip");
    EXPECT_EQ(list.Files()[0]->DigestUrl(), folderUrl + "RAZUrezuzorV32.zip.md4");
}

TEST(SampleEngineUpdate, RefusesAProgramWithoutVersionAUrlWithoutPathOrNoSigner) {
    const std::filesystem::path out = test_support::currentHome().root() / "sample-content";
    const test_support::TestUpdatePublisher publisher;
    const sample_content::SigningIdentity signer = publisher.Signer();
    // Each call differs from a valid one in one input: the program at VERSION_TARGET_PATH, a URL
    // with no path, a scheme other than http, or an empty signer; each must return false.
    EXPECT_FALSE(
        sample_content::writeEngineUpdate(out, "http://127.0.0.1:8080/u.xml", VERSION_TARGET_PATH, signer));
    EXPECT_FALSE(
        sample_content::writeEngineUpdate(out, "http://127.0.0.1:8080", ENGINE_STAND_IN_PATH, signer));
    EXPECT_FALSE(
        sample_content::writeEngineUpdate(out, "ftp://127.0.0.1/u.xml", ENGINE_STAND_IN_PATH, signer));
    EXPECT_FALSE(
        sample_content::writeEngineUpdate(out, "http://127.0.0.1:8080/u.xml", ENGINE_STAND_IN_PATH, {}));
}

} // namespace
