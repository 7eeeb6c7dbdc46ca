/*
 * Wraps minizip around a single handle: the constructor creates the archive and add writes each
 * entry as a deflated file. close writes the directory and clears the handle, so the destructor's
 * later close returns false without touching the archive.
 */
#include "tools/sample_content/zip_writer.h"

#include <zip.h>

namespace sample_content {

ZipWriter::ZipWriter(const std::filesystem::path& archive)
    : handle_(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE)) {}

ZipWriter::~ZipWriter() {
    close();
}

bool ZipWriter::add(const std::string& name, std::string_view bytes) {
    if (!handle_)
        return false;
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(handle_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
        return false;
    const bool written =
        zipWriteInFileInZip(handle_, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    // The entry is closed even when its data write failed, so later entries and close still work
    // on a consistent archive.
    return zipCloseFileInZip(handle_) == ZIP_OK && written;
}

bool ZipWriter::close() {
    if (!handle_)
        return false;
    const bool closed = zipClose(handle_, nullptr) == ZIP_OK;
    handle_ = nullptr;
    return closed;
}

} // namespace sample_content
