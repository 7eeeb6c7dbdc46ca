#pragma once

#include "hivemesh/transport/net/nw_cdn_file_writer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <sys/stat.h>

// The files that this engine reported whole lately, as they were then. A job that gives no size for a file
// would otherwise take a whole file off its name (into its part file) to check it against the server, and
// the client that the file was reported to a moment before would find nothing at its name when it looks.
// A file that is still the one reported (the same file, its length and its change time as they were) counts
// whole at once for another job of it.
//
// Bounded: it keeps the last kMaxFiles files. Threads: the engine's loop thread only.
class NamedFiles {
public:
    static constexpr std::size_t kMaxFiles = 4096;

    // The file at `path` was reported whole, as `info` says it is.
    void Reported(const std::string& path, const struct stat& info);
    // Whether the file at `path`, of which `writer` is the writer now, is a file that was reported whole and
    // has not changed since.
    bool StillWhole(const std::string& path, const nwFileWriter& writer) const;

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;

        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const struct stat& info);

    std::map<std::string, Stamp> files_;
    std::deque<std::string> order_; // the paths in the order of their reports, oldest first
};
