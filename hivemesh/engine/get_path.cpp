#include "hivemesh/engine/get_path.h"

#include "hivemesh/transport/platform/ut_disk.h"
#include "port/folders.h"

const CGetPath_V32 g_GetPath;

void CGetPath_V32::GetBasePath(std::string& out) const {
    std::string folder = port::applicationDataFolder();
    // A folder whose text (without its final separator) is longer than any path the library handles counts
    // as unreadable.
    if (folder.size() > UT_MAX_PATH_LENGTH + 1) {
        folder.clear();
    }
    out = folder + "Tesvar/";
}

void CGetPath_V32::GetEnginePath(std::string& out) const {
    GetBasePath(out);
    out += "razUrezuzorV32/";
}

void CGetPath_V32::GetEngineExePath(std::string& out) const {
    GetEnginePath(out);
    out += ENGINE_FILE_NAME;
}
