/*
 * Decides whether a folder and file name may be handed to the download engine. Together they must
 * stay below the path field's size. The folder must be an absolute, '/'-terminated path with no
 * "." or ".." segment, and the name a single plain segment. Neither may hold a control byte.
 */
#include "hivemesh/transport/net/nw_cdn_file_place.h"

#include "hivemesh/transport/net/nw_cdn_local_records.h"

#include <algorithm>

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsDotPart(std::string_view part) {
    return part == "." || part == "..";
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && !IsDotPart(name) && name.find_first_of("/\\") == std::string_view::npos;
}

// Absolute, ends with '/', and no part between two '/' is "." or "..".
bool IsPlainFolder(std::string_view folder) {
    if (folder.empty() || folder.front() != '/' || folder.back() != '/') {
        return false;
    }
    // Dropping the leading '/' makes every part end at the next '/'. Since the folder ends with
    // '/', find always succeeds. For "/a/../" the parts are "a" and then "..", and the second
    // refuses the folder.
    std::string_view rest = folder.substr(1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('/');
        if (IsDotPart(rest.substr(0, end))) {
            return false;
        }
        rest.remove_prefix(end + 1);
    }
    return true;
}

} // namespace

bool nwIsEngineFilePlace(std::string_view folder, std::string_view fileName) {
    return folder.size() + fileName.size() < CDNLC_PATH_FIELD_SIZE && IsPlainFolder(folder) &&
           IsPlainName(fileName) && std::none_of(folder.begin(), folder.end(), IsControl) &&
           std::none_of(fileName.begin(), fileName.end(), IsControl);
}
