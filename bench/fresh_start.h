#pragma once

#include "bench/download_set.h"

#include <filesystem>
#include <string>

// Brings the machine to the same state before each timed run, so that no run meets what the runs before
// it left behind:
//   1. the run's download folder removed and made again, empty;
//   2. sync(), so that no dirty pages of earlier runs (or of anything else) wait to be written back;
//   3. the page cache dropped ("1" written to /proc/sys/vm/drop_caches; this needs root, and a container
//      may not allow it);
//   4. the set's source files read back into the cache: the servers stand for a network, so the runs
//      should not wait on this disk for what they are served.
// Where the cache cannot be dropped, that is said once on stdout and the runs start after the sync alone.
class FreshStart {
public:
    // False (with the reason on stderr) when the folder cannot be emptied or made. `folder` must be one the
    // benchmark made for the run.
    bool Before(const DownloadSet& set, const std::filesystem::path& folder);
    // What the runs so far started from, for the output.
    const char* Described() const;

private:
    void DropPageCache();

    bool dropRefused_ = false; // the first try failed; not tried again
};

// What else keeps this machine busy, for the output: the load averages of /proc/loadavg (1, 5 and 15
// minutes) and, where the kernel keeps it, the I/O pressure of /proc/pressure/io (the share of time in
// which some or all tasks waited for I/O, over 10, 60 and 300 seconds). The disk matters as much as the
// processors: a run that flushes each file waits on every other writer of the disk. "?" for what cannot be
// read.
std::string MachineLoad();
