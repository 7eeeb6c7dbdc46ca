#include "tools/sample_content/game_files.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace sample_content {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

bool writeFiller(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed,
                 bool programHeader) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(seed);
    std::string chunk(64 * 1024, '\0');
    for (std::uint64_t written = 0; out && written < size;) {
        for (char& byte : chunk)
            byte = static_cast<char>(random());
        if (programHeader && written == 0) {
            chunk[0] = 'M';
            chunk[1] = 'Z';
        }
        const std::uint64_t count = std::min<std::uint64_t>(chunk.size(), size - written);
        out.write(chunk.data(), static_cast<std::streamsize>(count));
        written += count;
    }
    out.close();
    return static_cast<bool>(out);
}

} // namespace

const std::vector<GameFile>& gameFiles() {
    static const std::vector<GameFile> files = {
        {"falmire_data1.pak", 6 * kMiB, true},
        {"falmire_data2.pak", 4 * kMiB, false},
        {"falmire_movies.pak", 3 * kMiB + 12345, true},
        {"setup.exe", 1 * kMiB + 777, false},
    };
    return files;
}

bool writeGameFiles(const std::filesystem::path& folder) {
    std::uint32_t seed = 1;
    for (const GameFile& file : gameFiles()) {
        if (!writeFiller(folder / file.name, file.size, seed++, file.name == "setup.exe"))
            return false;
    }
    return true;
}

std::string fileListText(const std::string& folderUrl, bool absoluteOnly) {
    std::string text;
    for (const GameFile& file : gameFiles()) {
        if (file.absoluteLine || absoluteOnly)
            text += folderUrl;
        text += file.name + "\r\n";
    }
    return text;
}

} // namespace sample_content
