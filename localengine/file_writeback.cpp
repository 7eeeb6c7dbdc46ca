#include "localengine/file_writeback.h"

#include <fcntl.h>
#include <utility>

void FileWriteback::Track(std::uint64_t download, std::string path) {
    files_[download] = TrackedFile{std::move(path), UniqueFd()};
}

void FileWriteback::Forget(std::uint64_t download) {
    files_.erase(download);
}

void FileWriteback::StartWrites() {
    for (auto& [download, file] : files_) {
        if (!file.fd.IsOpen()) {
            // O_NOFOLLOW: a link put in the file's place is not followed; aria2 has not made the file yet
            // when it is missing.
            file.fd = UniqueFd(open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!file.fd.IsOpen()) {
                continue;
            }
        }
        sync_file_range(file.fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}
