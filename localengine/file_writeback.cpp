#include "localengine/file_writeback.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// The pause between flushes: short, so that the disk is rarely idle while bytes arrive.
constexpr std::chrono::milliseconds kInterval(10);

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
        const std::vector<std::shared_ptr<const UniqueFd>> open = OpenFiles();
        lock.unlock();
        for (const std::shared_ptr<const UniqueFd>& fd : open) {
            fdatasync(fd->Get());
        }
        lock.lock();
        wake_.wait_for(lock, kInterval, [this] { return stopping_; });
    }
}

std::vector<std::shared_ptr<const UniqueFd>> FileWriteback::OpenFiles() {
    std::vector<std::shared_ptr<const UniqueFd>> open;
    for (auto& [download, file] : files_) {
        if (!file.fd) {
            // O_NOFOLLOW: a link put in the file's place is not followed. Missing: aria2 has not made the
            // file yet.
            UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!fd.IsOpen()) {
                continue;
            }
            file.fd = std::make_shared<const UniqueFd>(std::move(fd));
        }
        open.push_back(file.fd);
    }
    return open;
}
