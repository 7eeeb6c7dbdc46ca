/*
 * Keeps the sample game files in one static table and turns it into bytes on disk and into the
 * file-list text. Both walks follow the table's order, so the list names exactly the files
 * written, with the installer last.
 */
#include "tools/sample_content/game_files.h"

#include "tools/sample_content/tiny_program.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace sample_content {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

bool writeFiller(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(seed);
    std::string chunk(64 * 1024, '\0');
    // Seeded per file, mt19937 gives the same bytes on every run. Each 64 KiB chunk is refilled
    // and the last one is cut to what remains: 3 MiB + 12345 is 48 full chunks and then 12345
    // bytes. A failed stream ends the loop early.
    for (std::uint64_t written = 0; out && written < size;) {
        for (char& byte : chunk)
            byte = static_cast<char>(random());
        const std::uint64_t count = std::min<std::uint64_t>(chunk.size(), size - written);
        out.write(chunk.data(), static_cast<std::streamsize>(count));
        written += count;
    }
    out.close();
    return static_cast<bool>(out);
}

bool writeProgram(const std::filesystem::path& path) {
    const std::vector<unsigned char> image = tinyProgramImage();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

const std::vector<GameFile>& gameFiles() {
    static const std::vector<GameFile> files = {
        {"falmire_data1.pak", 6 * kMiB, true},
        {"falmire_data2.pak", 4 * kMiB, false},
        {"falmire_movies.pak", 3 * kMiB + 12345, true},
        {"setup.exe", tinyProgramImage().size(), false, true},
    };
    return files;
}

bool writeGameFiles(const std::filesystem::path& folder) {
    // Seeds start at 1 and advance for every entry, the program included, so each filler file gets
    // its own seed.
    std::uint32_t seed = 1;
    for (const GameFile& file : gameFiles()) {
        const bool written = file.program ? writeProgram(folder / file.name)
                                          : writeFiller(folder / file.name, file.size, seed);
        if (!written)
            return false;
        ++seed;
    }
    return true;
}

std::string fileListText(const std::string& folderUrl, bool absoluteOnly) {
    std::string text;
    for (const GameFile& file : gameFiles()) {
        // absoluteOnly overrides each entry's own flag. Names are appended as they stand, so
        // folderUrl must end with '/'.
        if (file.absoluteLine || absoluteOnly)
            text += folderUrl;
        text += file.name + "\r\n";
    }
    return text;
}

} // namespace sample_content
