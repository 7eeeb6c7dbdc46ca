#pragma once

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "port/unique_fd.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Writes the files of the engine's downloads to disk on a thread of its own, so that the engine's loop
// never waits for the disk.
//
// aria2 makes each file durable (fsync) when it closes it, before it reports the download complete. Left
// to the kernel, a fast download keeps most of its file in dirty pages until then, and under a virtual
// disk even written pages may wait in the host's cache for that flush; the completion then waits while
// the whole file goes to disk at once (over a second for 1 GiB here). Flushing as the bytes arrive lets
// the disk work beside the network, so that little is left for aria2's fsync.
//
// Each file is opened read-only by a descriptor of its own once aria2 has made it (never created here) and
// looked at about every 10 ms while any file is tracked: whatever it gained is handed to the disk to write
// (sync_file_range, which does not wait), and whenever it holds another 16 MiB it is flushed with
// fdatasync; so a slow download costs the disk a flush only now and then. Failures only leave the work to
// aria2's fsync.
//
// It also saves the record of a download's part file when asked (Vouch), after a flush of the file: a
// record thus never names a piece that is not on disk, even after a power cut, and it is bound to the file
// that was flushed (its identity). The flush and the writing happen on the thread, under a temporary name
// that takes the record's name under the lock, and only while the download is still tracked: once Forget
// returns, no record of that download lands any more, whatever the disk takes.
//
// And it makes the name of a completed download's file durable (NameDurably): the folder is flushed, then
// what vouched for the part file goes, and the download is handed back (TakeNamed) for its report. One
// flush of a folder serves every name given in it before; the loop hears of it through WakeFd.
//
// Threads: every function but the destructor is called by the engine's loop thread and never waits for
// the disk: the lock is never held while a file is opened, flushed or written, only while a record takes
// its name (a rename). The thread makes no aria2 call and sleeps while it has nothing to do. After Forget
// returns nothing more is written for that download.
// Bounded: one descriptor for each file being downloaded (a forgotten file's descriptor closes after its
// last flush).
class FileWriteback {
public:
    // Called on the thread before each record is written: a test holds the writing there.
    using ControlSeam = std::function<void()>;

    explicit FileWriteback(ControlSeam seam = {});
    // Stops the thread once the names handed to NameDurably are on disk and what vouched for their part
    // files is gone; the files being flushed are left as they are.
    ~FileWriteback();
    FileWriteback(const FileWriteback&) = delete;
    FileWriteback& operator=(const FileWriteback&) = delete;

    // From now on the part file of `name` in `folder` is flushed to disk as it fills.
    void Track(std::uint64_t download, std::shared_ptr<const nwEnginePartFolder> folder, std::string name);
    // Once the file is flushed, `record` (its identity left to fill in: the flushed file's) is saved as the
    // record of the part file; a later Vouch of the same download takes the place of one not yet written.
    void Vouch(std::uint64_t download, nwEnginePartRecord record);
    // The download ended or went away: its file is left alone (its descriptor closes), and a record written
    // for it meanwhile never takes its name.
    void Forget(std::uint64_t download);

    // The part file of `name` has just taken the file's name in `folder`: the folder is flushed, then what
    // was left beside the part file goes.
    void NameDurably(std::uint64_t download, std::shared_ptr<const nwEnginePartFolder> folder,
                     std::string name);
    // The downloads whose names reached the disk since the last call.
    std::vector<std::uint64_t> TakeNamed();
    // Readable while TakeNamed has something to give.
    int WakeFd() const { return wake_.get(); }

private:
    struct OpenFile {
        port::UniqueFd fd;
        std::uint64_t flushedBytes = 0; // what the file held at its last flush; the flush thread's own
        std::uint64_t writingBytes = 0; // what it held when its writing to disk last started; the same
    };
    struct TrackedFile {
        std::shared_ptr<const nwEnginePartFolder> folder;
        std::string name;
        std::shared_ptr<OpenFile> file;           // once the file exists; shared with a flush under way
        std::optional<nwEnginePartRecord> record; // the next record to save
    };
    // One tracked file's work on a pass of the thread.
    struct Work {
        std::uint64_t download = 0;
        std::shared_ptr<const nwEnginePartFolder> folder;
        std::string name;
        std::shared_ptr<OpenFile> file;           // nothing: the file is to be opened
        std::optional<nwEnginePartRecord> record; // to write after the flush
    };
    // A completed download's file, named in its folder.
    struct Naming {
        std::uint64_t download = 0;
        std::shared_ptr<const nwEnginePartFolder> folder;
        std::string name;
    };

    void Run();
    // The work on the tracked files, taking the records that wait. The caller holds mutex_.
    std::vector<Work> TakeWork();
    // Opens the file (when aria2 has made it) and hands it to its tracked download, if still tracked.
    void Open(Work& work);
    // Flushes the file and saves its record, unless its download was forgotten meanwhile.
    void WriteRecord(const Work& work);
    // Flushes each folder once, clears what vouched for the part files, and hands the downloads back,
    // holding none of their folders by then.
    void MakeNamesDurable(std::vector<Naming> namings);
    // Flushes the file when it holds enough bytes that its last flush did not cover.
    static void FlushGrown(OpenFile& file);

    const ControlSeam seam_;
    const port::UniqueFd wake_; // an eventfd, counting the names made durable and not yet taken
    std::mutex mutex_;
    std::condition_variable workArrived_;
    bool stopping_ = false;                      // guarded by mutex_
    std::map<std::uint64_t, TrackedFile> files_; // guarded by mutex_
    std::vector<Naming> naming_;                 // guarded by mutex_: to make durable
    std::vector<std::uint64_t> named_;           // guarded by mutex_: made durable, for TakeNamed
    std::thread thread_;                         // last: starts once the rest is made
};
