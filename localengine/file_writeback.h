#pragma once

#include "hivemesh/engine/extract/unique_fd.h"

#include <cstdint>
#include <map>
#include <string>

// Starts the disk writes of the files that downloads are filling, while their bytes still come in.
//
// aria2 makes each file durable (fsync) when it closes it, before it reports the download complete. Left
// to the kernel, a fast download keeps most of its file in dirty pages until then, and the completion
// waits while all of it goes to disk at once. Asking for the writes as the bytes arrive lets the disk work
// beside the network, so that little is left for that fsync.
//
// Each file is opened read-only by its own descriptor once aria2 has made it (never created here); the
// writes are asked for without waiting for them (sync_file_range with SYNC_FILE_RANGE_WRITE). Failures
// only leave the work to aria2's fsync.
//
// Threads: the engine's loop thread only. Bounded: one descriptor for each file being downloaded.
class FileWriteback {
public:
    // From now on the file at `path` is written to disk as it fills.
    void Track(std::uint64_t download, std::string path);
    // The download ended or went away: its file is left alone (its descriptor closes).
    void Forget(std::uint64_t download);
    // Asks the disk to write what the tracked files hold so far; does not wait for it.
    void StartWrites();

private:
    struct TrackedFile {
        std::string path;
        UniqueFd fd; // open once the file exists
    };
    std::map<std::uint64_t, TrackedFile> files_;
};
