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

void FileWriteback::Vouch(std::uint64_t download, nwEnginePartRecord record) {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(download);
    if (found != files_.end()) {
        found->second.record = std::move(record);
    }
}

void FileWriteback::Forget(std::uint64_t download) {
    const std::lock_guard lock(mutex_);
    files_.erase(download);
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
        std::vector<Naming> namings = std::exchange(naming_, {});
        if (!namings.empty()) {
            lock.unlock();
            MakeNamesDurable(std::move(namings));
            lock.lock();
        }
        // Names handed over before the stop are on disk first, and what vouched for their part files gone:
        // the engine's end would leave that beside the whole file.
        if (stopping_) {
            return;
        }
        // Taken after the names: the downloads handed back hold nothing here any more, so that the last
        // holder of their folders lets go of them on the loop thread.
        std::vector<Work> work = TakeWork();
        lock.unlock();
        for (Work& file : work) {
            if (!file.file) {
                Open(file);
                continue;
            }
            FlushGrown(*file.file);
            if (file.record) {
                WriteRecord(file);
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
        if (tracked.file) {
            next.record = std::exchange(tracked.record, std::nullopt);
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

void FileWriteback::WriteRecord(const Work& work) {
    if (seam_) {
        seam_();
    }
    // The pieces the record names reach the disk before it does, and it names the file they reached.
    nwEnginePartRecord record = *work.record;
    const std::optional<nwPartFileIdentity> identity = nwIdentityOfFile(work.file->fd.get());
    const std::string bytes = identity ? (record.file = *identity, nwEncodeEnginePartRecord(record)) : "";
    if (bytes.empty() || fdatasync(work.file->fd.get()) != 0) {
        return;
    }
    const int parts = work.folder->PartsFd();
    const std::string name = nwEngineRecordName(work.name);
    const std::string temporary = nwEngineTemporaryName(name);
    port::UniqueFd fd(
        ::openat(parts, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written =
        fd.valid() && port::writeAll(fd.get(), bytes.data(), bytes.size()) && fdatasync(fd.get()) == 0;
    fd.reset();
    {
        // Under the lock, so that a Forget that returned has seen the last record of its download land.
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(work.download);
        if (written && found != files_.end() && found->second.file == work.file &&
            renameat(parts, temporary.c_str(), parts, name.c_str()) == 0) {
            return;
        }
    }
    // Forgotten meanwhile: its download has ended, and whoever comes next settles the part file.
    unlinkat(parts, temporary.c_str(), 0);
}

void FileWriteback::MakeNamesDurable(std::vector<Naming> namings) {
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
    namings.clear();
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
