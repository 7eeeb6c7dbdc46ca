#include "app/skin_archive.h"

#include "port/archive/zip_archive_reader.h"

#include <QImageReader>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pictures a skin may hold; one left read-only by an earlier run is made writable before unpacking.
constexpr std::array<const char*, 23> kKnownSkinNames = {
    "bk_main.jpg",      "btn_close.jpg",     "btn_close_di.jpg",  "btn_close_mo.jpg",  "btn_close_se.jpg",
    "btn_folder.jpg",   "btn_folder_di.jpg", "btn_folder_mo.jpg", "btn_folder_se.jpg", "btn_run.jpg",
    "btn_run_di.jpg",   "btn_run_mo.jpg",    "btn_run_se.jpg",    "btn_start.jpg",     "btn_start_di.jpg",
    "btn_start_mo.jpg", "btn_start_se.jpg",  "btn_stop.jpg",      "btn_stop_di.jpg",   "btn_stop_mo.jpg",
    "btn_stop_se.jpg",  "progressbar.jpg",   "Thumbs.db"};

// The skin folder text is held to the length the window's code has always allowed.
constexpr std::size_t kMaxSkinFolderLength = 1023;
constexpr int kSubFolderTries = 5;

std::string FolderText(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

// Makes `folder` (and its parents) and accepts it only as a real folder of ours that no one else can enter.
bool MakePrivateFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Without its final '/', so that a link in its place is seen as a link.
    const std::string path = folder.substr(0, folder.find_last_not_of('/') + 1);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    return (info.st_mode & 0777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : std::string();
}

// The game code as one plain folder name: separators and control characters become '_'.
std::string SafeFolderName(const std::string& code) {
    std::string name = code;
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        name = "_";
    return name;
}

bool IsOwnerWritable(const std::string& path, struct stat& info) {
    return lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) != 0;
}

bool FitsZipReader(const void* data, std::int64_t size) {
    return data != nullptr && size > 0 && size <= static_cast<std::int64_t>(UINT32_MAX);
}

// How far an archive unpacked into one folder.
enum class SkinUnpack {
    EveryEntry,  // every entry unpacked
    EntryFailed, // the archive did not open, or an entry failed in this folder
    Refused,     // the reader refused an entry: a hostile name, or the archive limits passed
};

// Unpacks every entry of the archive into `folder`; an entry that fails leaves the others to go on. An entry
// the reader refuses ends the unpacking at once: the archive is hostile, and the reader refuses it in every
// folder alike.
SkinUnpack UnpackSkinEntries(const std::string& folder, const void* data, std::int64_t size) {
    if (folder.empty() || !FitsZipReader(data, size))
        return SkinUnpack::EntryFailed;
    const ZipArchivePtr archive(ZipOpenMemory(data, static_cast<std::uint32_t>(size)));
    if (!archive)
        return SkinUnpack::EntryFailed;
    ZipEntryInfo entry;
    ZipGetEntry(archive.get(), -1, &entry);
    const std::int32_t count = entry.index;
    bool everyEntry = true;
    for (std::int32_t index = 0; index < count; ++index) {
        std::uint32_t result = ZipGetEntry(archive.get(), index, &entry);
        if (result == ZIPRES_OK) {
            std::string target = folder + entry.name;
            result = ZipExtractEntry(archive.get(), index, target.data(), 0, ZIP_MODE_FILE);
        }
        if (result == ZIPRES_REFUSED)
            return SkinUnpack::Refused;
        everyEntry = everyEntry && result == ZIPRES_OK;
    }
    return everyEntry ? SkinUnpack::EveryEntry : SkinUnpack::EntryFailed;
}

} // namespace

std::string SkinBaseFolder() {
    std::vector<std::string> candidates;
    if (const std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty())
        candidates.push_back(FolderText(runtime) + "tesvar-skin/");
    if (const std::string cache = AbsoluteEnv("XDG_CACHE_HOME"); !cache.empty())
        candidates.push_back(FolderText(cache) + "tesvar-skin/");
    else if (const std::string home = AbsoluteEnv("HOME"); !home.empty())
        candidates.push_back(FolderText(home) + ".cache/tesvar-skin/");
    for (const std::string& candidate : candidates) {
        if (MakePrivateFolder(candidate))
            return candidate;
    }
    return {};
}

std::string SkinFolderFor(const std::string& gameCode) {
    const std::string base = SkinBaseFolder();
    if (base.empty())
        return {};
    const std::string folder = base + SafeFolderName(gameCode) + "/";
    return folder.size() <= kMaxSkinFolderLength ? folder : std::string();
}

bool PrepareSkinFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    for (const char* name : kKnownSkinNames) {
        const std::string path = folder + name;
        struct stat info {};
        if (!IsOwnerWritable(path, info))
            chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
    return true;
}

bool ExtractSkinArchive(const std::string& folder, const void* data, std::int64_t size) {
    return UnpackSkinEntries(folder, data, size) == SkinUnpack::EveryEntry;
}

bool ListSkinEntries(std::vector<std::string>& entries, const void* data, std::int64_t size) {
    if (!FitsZipReader(data, size))
        return false;
    const ZipArchivePtr archive(ZipOpenMemory(data, static_cast<std::uint32_t>(size)));
    if (!archive)
        return false;
    ZipEntryInfo entry;
    ZipGetEntry(archive.get(), -1, &entry);
    const std::int32_t count = entry.index;
    for (std::int32_t index = 0; index < count; ++index) {
        if (ZipGetEntry(archive.get(), index, &entry) == ZIPRES_OK)
            entries.push_back(entry.name);
    }
    return true;
}

QImage LoadBitmapFile(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

std::string UnpackSkinInto(const std::string& folder, const void* data, std::int64_t size) {
    // The folder itself (digit -1), then its sub-folders. A refused archive would only be unpacked again,
    // up to the limits, in every further folder.
    std::string tried;
    for (int digit = -1; digit < kSubFolderTries; ++digit) {
        tried = digit < 0 ? folder : folder + std::to_string(digit) + "/";
        PrepareSkinFolder(tried);
        if (UnpackSkinEntries(tried, data, size) != SkinUnpack::EntryFailed)
            return tried;
    }
    return tried;
}

std::map<QString, QImage> UnpackSkin(const QByteArray& archive, const QString& gameCode) {
    std::map<QString, QImage> pictures;
    const std::string folder = SkinFolderFor(gameCode.toStdString());
    if (folder.empty())
        return pictures;
    const std::string used = UnpackSkinInto(folder, archive.constData(), archive.size());
    std::vector<std::string> names;
    ListSkinEntries(names, archive.constData(), archive.size());
    for (const std::string& name : names)
        pictures[QString::fromStdString(name)] = LoadBitmapFile(used + name);
    return pictures;
}
