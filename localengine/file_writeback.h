#pragma once

#include "port/unique_fd.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes the files that downloads are filling to disk while their bytes still come in.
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
// It also writes aria2's control file beside a file when asked (Vouch), after a flush of the file: a
// control file thus never names a piece that is not on disk, even after a power cut.
//
// Threads: Track, Vouch and Forget are called by the engine's loop thread and never wait for a flush; the
// flushes run on a thread of their own, which makes no aria2 call and sleeps while no file is tracked.
// After Forget returns nothing more is written for that download.
// Bounded: one descriptor for each file being downloaded (a forgotten file's descriptor closes after its
// last flush).
class FileWriteback {
public:
    FileWriteback();
    // Stops the thread; the files are left as they are.
    ~FileWriteback();
    FileWriteback(const FileWriteback&) = delete;
    FileWriteback& operator=(const FileWriteback&) = delete;

    // From now on the file at `path` is flushed to disk as it fills.
    void Track(std::uint64_t download, std::string path);
    // Once the file is flushed, `control` is written to `controlPath` (through a temporary file beside it);
    // a later Vouch of the same download takes the place of one not yet written.
    void Vouch(std::uint64_t download, std::string controlPath, std::string control);
    // The download ended or went away: its file is left alone (its descriptor closes).
    void Forget(std::uint64_t download);

private:
    struct OpenFile {
        port::UniqueFd fd;
        std::uint64_t flushedBytes = 0; // what the file held at its last flush; the flush thread's own
        std::uint64_t writingBytes = 0; // what it held when its writing to disk last started; the same
    };
    struct TrackedFile {
        std::string path;
        std::shared_ptr<OpenFile> file; // once the file exists; shared with a flush under way
        std::string controlPath;        // where the next control file goes
        std::string control;            // the next control file; empty when none waits
    };
    // One tracked file's work on a pass of the thread.
    struct Work {
        std::uint64_t download = 0;
        std::shared_ptr<OpenFile> file;
        std::string control; // to write after the flush, when not empty
    };

    void Run();
    // The work on the tracked files that exist, opening the ones that aria2 has made since and taking the
    // control files that wait. The caller holds mutex_.
    std::vector<Work> TakeWork();
    // Flushes the file and writes its control file, unless its download was forgotten meanwhile.
    void WriteControl(const Work& work);
    // Flushes the file when it holds enough bytes that its last flush did not cover.
    static void FlushGrown(OpenFile& file);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;                      // guarded by mutex_
    std::map<std::uint64_t, TrackedFile> files_; // guarded by mutex_
    std::thread thread_;                         // last: starts once the rest is made
};
