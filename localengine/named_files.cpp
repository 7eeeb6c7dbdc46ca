/*
 * Remembers the device, inode, size and change time of each file reported whole, in a map bounded
 * by a report-order queue. It later tells whether the file at a path is still that same, unchanged
 * file.
 */
#include "localengine/named_files.h"

#include <fcntl.h>

void NamedFiles::Reported(const std::string& path, const struct stat& info) {
    // A repeat report of a path updates its stamp but keeps its first place in order_, so the map
    // grows by at most one and at most one path is evicted per call.
    if (files_.insert_or_assign(path, StampOf(info)).second) {
        order_.push_back(path);
    }
    if (order_.size() > kMaxFiles) {
        files_.erase(order_.front());
        order_.pop_front();
    }
}

bool NamedFiles::StillWhole(const std::string& path, const nwFileWriter& writer) const {
    const auto found = files_.find(path);
    struct stat info {};
    if (found == files_.end() ||
        fstatat(writer.Folder().FolderFd(), writer.Name().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    // Any write, rename or attribute change moves the change time, and a link at the name is not a
    // regular file, so either one makes the file count as not whole.
    return S_ISREG(info.st_mode) && StampOf(info) == found->second;
}

NamedFiles::Stamp NamedFiles::StampOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}
