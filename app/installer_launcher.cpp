#include "app/installer_launcher.h"

#include "app/app_settings.h"
#include "app/message_box.h"
#include "port/authenticode.h"
#include "port/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

void ShowMissingFile(MessageBoxService& boxes, const std::string& shownPath) {
    constexpr char kFormat[] = "해당 경로(%s)에 파일이 존재 하지 않습니다.";
    std::vector<char> text(sizeof kFormat + shownPath.size());
    std::snprintf(text.data(), text.size(), kFormat, shownPath.c_str());
    boxes.show(text.data(), kAppDisplayName, MessageBoxButtons::Ok, MessageBoxIcon::None);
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

    // Copies `source` into a new folder under `parent`; the copy may be executed by its owner only.
    bool Make(const std::string& source, const std::string& parent) {
        std::error_code error;
        if (parent.empty() || (fs::create_directories(parent, error), error))
            return false;
        std::string pattern = parent + "/installer-XXXXXX";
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
        ShowMissingFile(boxes, "NULL");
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
    if (installer == nullptr)
        return 0;
    // The running installer may still read its own file.
    copy.Keep();
    installer->waitUntilReady(settings.readyWaitLimit);
    return 1;
}
