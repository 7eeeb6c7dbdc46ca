#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sample_content {

// Writes a new ZIP archive entry by entry (deflated); the archive is finished when the writer is closed
// or destroyed.
class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& archive);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // Adds one entry at the archive's top level; false when the archive refused it.
    bool add(const std::string& name, std::string_view bytes);
    // Writes the central directory; false when that failed or the archive never opened.
    bool close();

private:
    void* handle_ = nullptr;
};

} // namespace sample_content
