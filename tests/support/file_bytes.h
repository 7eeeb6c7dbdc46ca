#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The whole content of a file as bytes; empty when it cannot be read (also a /proc file of a process that
// ends while it is read).
inline std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // The stream's own read catches a failing read of the file and marks the stream instead.
    if (!file || !(bytes << file.rdbuf())) {
        return {};
    }
    return std::move(bytes).str();
}

} // namespace test_support
