#include "port/folders.h"

#include <cstdlib>

namespace port {

namespace {

// A variable counts only when it holds an absolute path; relative or empty values are ignored, as the
// XDG base-directory rules ask.
std::string absolutePathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') {
        return {};
    }
    return value;
}

std::string withTrailingSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

std::string applicationDataFolder() {
    std::string folder = absolutePathFromEnvironment("XDG_DATA_HOME");
    if (folder.empty()) {
        const std::string home = absolutePathFromEnvironment("HOME");
        if (home.empty()) {
            return {};
        }
        folder = withTrailingSeparator(home) + ".local/share";
    }
    return withTrailingSeparator(folder);
}

} // namespace port
