/*
 * Reads the "FileVersion" text from a program file's version block through the port layer: first
 * the block's size, then the block, then its translation table to build the string-table query,
 * and last the string itself. GetEngineVersion runs this on the engine program's path from
 * g_GetPath.
 */
#include "hivemesh/engine/update/engine_version.h"

#include "hivemesh/engine/get_path.h"
#include "port/version_info.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

bool GetFileVersionString(const std::string& path, std::string& out) {
    if (path.empty() || access(path.c_str(), F_OK) != 0)
        return false;
    const std::uint32_t size = port::getFileVersionInfoSize(path);
    if (size == 0)
        return false;
    std::vector<std::uint8_t> block(size + 1, 0);
    if (!port::getFileVersionInfo(path, block.data(), size))
        return false;

    port::VersionValue translation;
    if (!port::verQueryValue(block.data(), size, "\\VarFileInfo\\Translation", translation))
        return false;
    char query[64];
    // Each word of the single translation entry is stored low byte first, so the bytes are printed
    // swapped: bytes 12 34 56 78 give the table name "34127856".
    if (translation.bytes.size() == 4) {
        const std::vector<std::uint8_t>& pair = translation.bytes; // language word, code-page word
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%02X%02X%02X%02X\\FileVersion", pair[1],
                      pair[0], pair[3], pair[2]);
    } else {
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X04B0\\FileVersion",
                      port::userDefaultLangId());
    }
    port::VersionValue version;
    if (!port::verQueryValue(block.data(), size, query, version))
        return false;
    out = version.isText ? version.text : std::string();
    return true;
}

bool GetEngineVersion(std::string& out) {
    std::string path;
    g_GetPath.GetEngineExePath(path);
    return GetFileVersionString(path, out);
}
