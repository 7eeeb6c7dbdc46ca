/*
 * Gives each test program a private tree under the system temp folder: a "suite" folder kept for
 * the whole run, and a "test" folder that MakeTestFolderAfresh wipes and rebuilds, pointing HOME
 * and the XDG variables into it. Before any removal, removeTree gives the owner full rights again
 * on every folder, so folders whose modes a test changed can still be emptied. The destructor
 * removes the whole base folder.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

namespace {

fs::path makeTempFolder() {
    // mkdtemp replaces the XXXXXX in the buffer itself, hence the writable string data. It creates
    // the folder with mode 0700.
    std::string pattern = (fs::temp_directory_path() / "hivemesh-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

void pointAt(const char* variable, const fs::path& folder) {
    fs::create_directories(folder);
    // The default perm_options replace the mode, so every folder ends up 0700 whatever the umask
    // gave.
    fs::permissions(folder, fs::perms::owner_all);
    setenv(variable, folder.c_str(), 1);
}

// Opens every folder below `folder` to its owner, so that a test that took a mode away leaves nothing
// that cannot be removed. Links are not followed.
void openToOwner(const fs::path& folder) {
    std::error_code ignored;
    // symlink_status does not follow a link, so a link to a folder is never descended into. An
    // error counts as "not a folder".
    if (!fs::is_directory(fs::symlink_status(folder, ignored))) {
        return;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        openToOwner(entry.path());
    }
}

void removeTree(const fs::path& folder) {
    std::error_code ignored;
    openToOwner(folder);
    fs::remove_all(folder, ignored);
}

} // namespace

// Members are built in declaration order, so base_ is set before root_ and suiteFolder_ are made
// from it.
TempHome::TempHome() : base_(makeTempFolder()), root_(base_ / "test"), suiteFolder_(base_ / "suite") {
    fs::create_directories(suiteFolder_);
    MakeTestFolderAfresh();
}

TempHome::~TempHome() {
    removeTree(base_);
}

void TempHome::MakeTestFolderAfresh() {
    // On the first call root_ does not exist yet, and removal errors are ignored.
    removeTree(root_);
    pointAt("HOME", root_ / "home");
    pointAt("XDG_DATA_HOME", root_ / "home/.local/share");
    pointAt("XDG_CONFIG_HOME", root_ / "home/.config");
    pointAt("XDG_CACHE_HOME", root_ / "home/.cache");
    pointAt("XDG_RUNTIME_DIR", root_ / "runtime");
}

} // namespace test_support
