#include "tests/support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

std::filesystem::path makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hivemesh-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

void pointAt(const char* variable, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    setenv(variable, folder.c_str(), 1);
}

} // namespace

TempHome::TempHome() : root_(makeTempFolder()) {
    pointAt("HOME", root_ / "home");
    pointAt("XDG_DATA_HOME", root_ / "home/.local/share");
    pointAt("XDG_CONFIG_HOME", root_ / "home/.config");
    pointAt("XDG_CACHE_HOME", root_ / "home/.cache");
    pointAt("XDG_RUNTIME_DIR", root_ / "runtime");
}

TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

} // namespace test_support
