/*
 * Checks that a file name from the network stays inside its folder, and normalises a folder text
 * to '/' separators ending in '/'.
 */
#include "hivemesh/engine/job_file_name.h"

#include <algorithm>

namespace {

bool IsForbiddenCharacter(char c) {
    // Unsigned, so bytes of 0x80 and above pass.
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
}

} // namespace

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), IsForbiddenCharacter);
}

std::string ToJobFolder(std::string_view folder) {
    std::string path(folder);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    return path;
}
