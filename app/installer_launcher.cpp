#include "app/installer_launcher.h"

#include "app/message_box.h"
#include "app/texts.h"
#include "port/authenticode.h"
#include "port/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kDefaultReadyWaitLimit{60'000};

std::string UserCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache";
    return {};
}

constexpr char kCopyFolderPrefix[] = "installer-";

// Shows a box without owner whose text is `format` with the path for its %s.
void ShowAboutPath(MessageBoxService& boxes, const char* format, const std::string& path) {
    std::vector<char> text(std::strlen(format) + path.size() + 1);
    std::snprintf(text.data(), text.size(), format, path.c_str());
    boxes.show(text.data(), kAppDisplayName, MessageBoxButtons::Ok, MessageBoxIcon::None);
}

void ShowMissingFile(MessageBoxService& boxes, const std::string& shownPath) {
    ShowAboutPath(boxes, kInstallerMissingFormat, shownPath);
}

// Removes the private copies that earlier launches left in `parent`: only our own folders, never what a
// link points to.
void RemoveEarlierCopies(const std::string& parent) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (name.rfind(kCopyFolderPrefix, 0) != 0 || ::lstat(entry.path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// A private copy of the installer in a folder only this user can enter, which it removes again unless
// the copy was started.
class PrivateCopy {
public:
    PrivateCopy() = default;
    ~PrivateCopy() {
        if (!folder_.empty() && !keep_) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // Copies `source` into a new folder under `parent`, in place of the copies of earlier launches; the
    // copy may be executed by its owner only.
    bool Make(const std::string& source, const std::string& parent) {
        std::error_code error;
        if (parent.empty() || (fs::create_directories(parent, error), error))
            return false;
        RemoveEarlierCopies(parent);
        std::string pattern = parent + "/" + kCopyFolderPrefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) // mode 0700
            return false;
        folder_ = pattern;
        file_ = (fs::path(folder_) / fs::path(source).filename()).string();
        if (!fs::copy_file(source, file_, fs::copy_options::none, error))
            return false;
        fs::permissions(file_, fs::perms::owner_all, fs::perm_options::replace, error);
        return !error;
    }

    const std::string& File() const { return file_; }
    void Keep() { keep_ = true; }

private:
    std::string folder_;
    std::string file_;
    bool keep_ = false;
};

} // namespace

InstallerLaunchSettings DefaultInstallerLaunchSettings() {
    const std::string cache = UserCacheFolder();
    return {FALMIRE_CODE_SIGNING_ROOTS, cache.empty() ? std::string() : cache + "/falmire-downloader",
            kDefaultReadyWaitLimit};
}

bool IsWindowsVistaOrLater() {
    return true;
}

int LaunchInstaller(const std::string& path, MessageBoxService& boxes,
                    const InstallerLaunchSettings& settings) {
    if (path.empty()) {
        ShowMissingFile(boxes, kNoInstallerPath);
        return 0;
    }
    const std::string verb = IsWindowsVistaOrLater() ? "runas" : "open";
    if (::access(path.c_str(), F_OK) != 0) {
        ShowMissingFile(boxes, path);
        return 0;
    }

    PrivateCopy copy;
    if (!copy.Make(path, settings.privateCopyParent) ||
        port::verifyAuthenticode(copy.File(), settings.trustedRootsFile) !=
            port::AuthenticodeResult::Verified)
        return 0;

    std::uint32_t error = 0;
    const std::unique_ptr<port::StartedProcess> installer =
        port::launcher().shellExecute(verb, copy.File(), {}, error);
    if (installer == nullptr) {
        // The start is made without suppressing the shell's error report, which tells the user why the
        // installer did not start; a refused elevation is the user's own answer and reports nothing.
        if (error != port::kErrorCancelled)
            ShowAboutPath(boxes, kInstallerStartFailedText, path);
        return 0;
    }
    // The running installer may still read its own file.
    copy.Keep();
    installer->waitUntilReady(settings.readyWaitLimit);
    return 1;
}
