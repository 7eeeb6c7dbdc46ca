#include "localengine/file_writeback.h"

#include "port/write_all.h"

#include <chrono>
#include <cstdio>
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
        TrackedFile tracked;
        tracked.path = std::move(path);
        files_[download] = std::move(tracked);
    }
    wake_.notify_one();
}

void FileWriteback::Vouch(std::uint64_t download, std::string controlPath, std::string control) {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(download);
    if (found != files_.end()) {
        found->second.controlPath = std::move(controlPath);
        found->second.control = std::move(control);
    }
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
        const std::vector<Work> work = TakeWork();
        lock.unlock();
        for (const Work& file : work) {
            FlushGrown(*file.file);
            if (!file.control.empty()) {
                WriteControl(file);
            }
        }
        lock.lock();
        wake_.wait_for(lock, kInterval, [this] { return stopping_; });
    }
}

std::vector<FileWriteback::Work> FileWriteback::TakeWork() {
    std::vector<Work> work;
    for (auto& [download, tracked] : files_) {
        if (!tracked.file) {
            // O_NOFOLLOW: a link put in the file's place is not followed. Missing: aria2 has not made the
            // file yet.
            port::UniqueFd fd(::open(tracked.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!fd.valid()) {
                continue;
            }
            tracked.file = std::make_shared<OpenFile>(OpenFile{std::move(fd)});
        }
        work.push_back({download, tracked.file, std::exchange(tracked.control, {})});
    }
    return work;
}

void FileWriteback::WriteControl(const Work& work) {
    // The pieces the control file names reach the disk before it does.
    if (fdatasync(work.file->fd.get()) != 0) {
        return;
    }
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(work.download);
    if (found == files_.end() || found->second.file != work.file) {
        return; // the download ended meanwhile: aria2 has settled its control file
    }
    const std::string& path = found->second.controlPath;
    // Not aria2's own temporary name: aria2 may be saving the same control file right now.
    const std::string temporary = path + ".hmtemp";
    port::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    const bool written = fd.valid() && port::writeAll(fd.get(), work.control.data(), work.control.size());
    fd = port::UniqueFd();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
    }
}

void FileWriteback::FlushGrown(OpenFile& file) {
    struct stat status {};
    if (fstat(file.fd.get(), &status) != 0) {
        return;
    }
    // The blocks the file holds, not its size: aria2's connections fill it in several places at once.
    const auto held = static_cast<std::uint64_t>(status.st_blocks) * 512;
    if (held >= file.flushedBytes + kFlushStep) {
        fdatasync(file.fd.get());
        file.flushedBytes = file.writingBytes = held;
    } else if (held > file.writingBytes) {
        // Between the flushes the disk starts on what arrived, without waiting for it: a file smaller
        // than a flush step is thus mostly on disk by the time aria2 makes it durable.
        sync_file_range(file.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        file.writingBytes = held;
    }
}
