/*
 * Implements the file-level version functions. Each call of getFileVersionInfoSize or
 * getFileVersionInfo opens the path afresh as a FileProgramImage and runs findVersionBlock on it,
 * so nothing is kept between calls. userDefaultLangId reads only the locale environment variables.
 */
#include "port/version_info.h"

#include "port/version_image.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace port {
namespace {

// A regular file read at offsets.
class FileProgramImage final : public ProgramImage {
public:
    // A path that is not a regular file, fails to open, or whose size cannot be read leaves size_
    // at 0. Every nonempty read then fails, and findVersionBlock answers empty.
    explicit FileProgramImage(const std::string& path) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            return;
        file_.open(path, std::ios::binary);
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        size_ = error || !file_ ? 0 : static_cast<std::uint64_t>(size);
    }

    std::uint64_t size() const override { return size_; }

    bool readAt(std::uint64_t offset, void* out, std::size_t length) const override {
        if (offset > size_ || length > size_ - offset)
            return false;
        // Clears the eof or fail state left by an earlier read; while those flags stay set, seekg
        // and read would do nothing.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
        // A short read, as when the file shrank after its size was taken, counts as a failure.
        return file_.gcount() == static_cast<std::streamsize>(length);
    }

private:
    mutable std::ifstream file_; // reading moves its position, which is no state of the image
    std::uint64_t size_ = 0;
};

std::vector<std::uint8_t> versionBlockOf(const std::string& path) {
    return findVersionBlock(FileProgramImage(path));
}

} // namespace

std::uint32_t getFileVersionInfoSize(const std::string& path) {
    // A block is never longer than 65535 bytes, so the cast loses nothing.
    return static_cast<std::uint32_t>(versionBlockOf(path).size());
}

bool getFileVersionInfo(const std::string& path, std::uint8_t* buffer, std::uint32_t size) {
    const std::vector<std::uint8_t> block = versionBlockOf(path);
    if (block.empty() || buffer == nullptr)
        return false;
    // The file is read again here, and the copy stops at `size` bytes; a cut block still answers
    // true.
    std::memcpy(buffer, block.data(), std::min<std::size_t>(size, block.size()));
    return true;
}

std::uint16_t userDefaultLangId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty variable counts as unset, and the search moves on to the next name.
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "ko", 2) == 0 ? kLangKorean : kLangEnglishUs;
    }
    return kLangEnglishUs;
}

} // namespace port
