#include "localengine/file_writeback.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// How often the files are looked at: often, so that the disk is rarely idle while bytes arrive.
constexpr std::chrono::milliseconds kInterval(10);
// The bytes a file gains before it is flushed again: large enough that each flush has work worth its
// fixed cost, small enough that the last one leaves little for aria2's fsync.
constexpr std::uint64_t kFlushStep = 16 * 1024 * 1024;

} // namespace

FileWriteback::FileWriteback() : thread_([this] { Run(); }) {}

FileWriteback::~FileWriteback() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FileWriteback::Track(std::uint64_t download, std::string path) {
    {
        const std::lock_guard lock(mutex_);
        files_[download] = TrackedFile{std::move(path), nullptr};
    }
    wake_.notify_one();
}

void FileWriteback::Forget(std::uint64_t download) {
    const std::lock_guard lock(mutex_);
    files_.erase(download);
}

void FileWriteback::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !files_.empty(); });
        if (stopping_) {
            return;
        }
        const std::vector<std::shared_ptr<OpenFile>> open = OpenFiles();
        lock.unlock();
        for (const std::shared_ptr<OpenFile>& file : open) {
            FlushGrown(*file);
        }
        lock.lock();
        wake_.wait_for(lock, kInterval, [this] { return stopping_; });
    }
}

std::vector<std::shared_ptr<FileWriteback::OpenFile>> FileWriteback::OpenFiles() {
    std::vector<std::shared_ptr<OpenFile>> open;
    for (auto& [download, tracked] : files_) {
        if (!tracked.file) {
            // O_NOFOLLOW: a link put in the file's place is not followed. Missing: aria2 has not made the
            // file yet.
            UniqueFd fd(::open(tracked.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!fd.IsOpen()) {
                continue;
            }
            tracked.file = std::make_shared<OpenFile>(OpenFile{std::move(fd)});
        }
        open.push_back(tracked.file);
    }
    return open;
}

void FileWriteback::FlushGrown(OpenFile& file) {
    struct stat status {};
    if (fstat(file.fd.Get(), &status) != 0) {
        return;
    }
    // The blocks the file holds, not its size: aria2's connections fill it in several places at once.
    const auto held = static_cast<std::uint64_t>(status.st_blocks) * 512;
    if (held >= file.flushedBytes + kFlushStep) {
        fdatasync(file.fd.Get());
        file.flushedBytes = held;
    }
}
