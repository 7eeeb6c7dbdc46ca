#include "localengine/file_writeback.h"

#include "port/write_all.h"

#include <chrono>
#include <fcntl.h>
#include <set>
#include <sys/eventfd.h>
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

FileWriteback::FileWriteback(ControlSeam seam)
    : seam_(std::move(seam)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { Run(); }) {}

FileWriteback::~FileWriteback() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workArrived_.notify_one();
    thread_.join();
}

void FileWriteback::Track(std::uint64_t download, std::shared_ptr<const nwEnginePartFolder> folder,
                          std::string name) {
    {
        const std::lock_guard lock(mutex_);
        TrackedFile tracked;
        tracked.folder = std::move(folder);
        tracked.name = std::move(name);
        files_[download] = std::move(tracked);
    }
    workArrived_.notify_one();
}

void FileWriteback::Vouch(std::uint64_t download, std::string control) {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(download);
    if (found != files_.end()) {
        found->second.control = std::move(control);
    }
}

void FileWriteback::Forget(std::uint64_t download) {
    const std::lock_guard lock(mutex_);
    files_.erase(download);
}

void FileWriteback::PlaceControls() {
    struct Place {
        std::uint64_t download;
        std::shared_ptr<const nwEnginePartFolder> folder;
        std::string name;
    };
    std::vector<Place> places;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [download, tracked] : files_) {
            if (tracked.written) {
                places.push_back({download, tracked.folder, tracked.name});
            }
        }
    }
    // Only this thread forgets downloads, so each of them stays tracked meanwhile, and the flush thread
    // writes no other control file of theirs until they are placed.
    for (const Place& place : places) {
        const std::string vouched = nwEngineVouchedName(place.name);
        renameat(place.folder->PartsFd(), nwEngineTemporaryName(vouched).c_str(), place.folder->PartsFd(),
                 vouched.c_str());
    }
    const std::lock_guard lock(mutex_);
    for (const Place& place : places) {
        files_.at(place.download).written = false;
    }
}

void FileWriteback::NameDurably(std::uint64_t download, std::shared_ptr<const nwEnginePartFolder> folder,
                                std::string name) {
    {
        const std::lock_guard lock(mutex_);
        naming_.push_back({download, std::move(folder), std::move(name)});
    }
    workArrived_.notify_one();
}

std::vector<std::uint64_t> FileWriteback::TakeNamed() {
    std::uint64_t count = 0;
    (void)!read(wake_.get(), &count, sizeof count);
    const std::lock_guard lock(mutex_);
    return std::exchange(named_, {});
}

void FileWriteback::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        workArrived_.wait(lock, [this] { return stopping_ || !files_.empty() || !naming_.empty(); });
        if (stopping_) {
            return;
        }
        std::vector<Work> work = TakeWork();
        const std::vector<Naming> namings = std::exchange(naming_, {});
        lock.unlock();
        if (!namings.empty()) {
            MakeNamesDurable(namings);
        }
        for (Work& file : work) {
            if (!file.file) {
                Open(file);
                continue;
            }
            FlushGrown(*file.file);
            if (!file.control.empty()) {
                WriteControl(file);
            }
        }
        lock.lock();
        workArrived_.wait_for(lock, kInterval, [this] { return stopping_ || !naming_.empty(); });
    }
}

std::vector<FileWriteback::Work> FileWriteback::TakeWork() {
    std::vector<Work> work;
    for (auto& [download, tracked] : files_) {
        Work& next = work.emplace_back(Work{download, tracked.folder, tracked.name, tracked.file, {}});
        if (tracked.file && !tracked.written) {
            next.control = std::exchange(tracked.control, {});
        }
    }
    return work;
}

void FileWriteback::Open(Work& work) {
    // O_NOFOLLOW: a link is never followed. Missing: aria2 has not made the file yet.
    port::UniqueFd fd(::openat(work.folder->PartsFd(), nwEnginePartName(work.name).c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(work.download);
    if (found != files_.end() && found->second.folder == work.folder && !found->second.file) {
        found->second.file = std::make_shared<OpenFile>(OpenFile{std::move(fd)});
    }
}

void FileWriteback::WriteControl(const Work& work) {
    if (seam_) {
        seam_();
    }
    // The pieces the control file names reach the disk before it does.
    if (fdatasync(work.file->fd.get()) != 0) {
        return;
    }
    const int parts = work.folder->PartsFd();
    const std::string temporary = nwEngineTemporaryName(nwEngineVouchedName(work.name));
    port::UniqueFd fd(
        ::openat(parts, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = fd.valid() && port::writeAll(fd.get(), work.control.data(), work.control.size());
    fd.reset();
    {
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(work.download);
        if (written && found != files_.end() && found->second.file == work.file) {
            found->second.written = true;
            return;
        }
    }
    // Forgotten meanwhile: its download has ended, and aria2 has settled its control file.
    unlinkat(parts, temporary.c_str(), 0);
}

void FileWriteback::MakeNamesDurable(const std::vector<Naming>& namings) {
    std::set<const nwEnginePartFolder*> flushed;
    for (const Naming& naming : namings) {
        if (flushed.insert(naming.folder.get()).second) {
            fsync(naming.folder->FolderFd());
        }
        // Its name on disk, the part file needs nothing more to vouch for it. Until the download is handed
        // back, no other download of the file begins that could own these names.
        nwDropEnginePart(*naming.folder, naming.name);
    }
    {
        const std::lock_guard lock(mutex_);
        for (const Naming& naming : namings) {
            named_.push_back(naming.download);
        }
    }
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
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
