/*
 * Brings each run to the same start: it empties and recreates the run folder, syncs, tries once to
 * drop the page cache, then reads every source file through so the cache holds it. Described
 * reports whether the drop worked. MachineLoad joins /proc load averages and I/O pressure into one
 * line.
 */
#include "bench/fresh_start.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

// Reads a file to its end, so that its pages are in the cache; errors are left to the run that serves it.
void ReadThrough(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<char> buffer(1024 * 1024);
    // The data read is thrown away; only filling the page cache matters, and a read error simply
    // ends the loop.
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

} // namespace

bool FreshStart::Before(const DownloadSet& set, const std::filesystem::path& folder) {
    std::error_code error;
    // remove_all on a missing folder is no error, so a first run passes too; create_directories
    // runs only after a clean removal.
    std::filesystem::remove_all(folder, error);
    if (!error) {
        std::filesystem::create_directories(folder, error);
    }
    if (error) {
        std::fprintf(stderr, "cannot empty %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    // The sync comes before the drop because dropping frees only clean pages, and dirty ones would
    // stay cached.
    sync();
    DropPageCache();
    for (const ServedFile& file : set.files) {
        ReadThrough(file.source);
    }
    return true;
}

const char* FreshStart::Described() const {
    return dropRefused_ ? "folder emptied, sync (the page cache could not be dropped), sources read back"
                        : "folder emptied, sync, page cache dropped, sources read back";
}

void FreshStart::DropPageCache() {
    if (dropRefused_) {
        return;
    }
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    // A failed open (no root, read-only /proc) or short write marks the drop refused.
    if (fd >= 0 && write(fd, "1", 1) == 1) {
        close(fd);
        return;
    }
    // errno is saved before close can change it.
    const int reason = errno;
    if (fd >= 0) {
        close(fd);
    }
    dropRefused_ = true;
    std::printf("the page cache cannot be dropped (/proc/sys/vm/drop_caches: %s): each run starts after a "
                "sync only\n",
                std::strerror(reason));
}

std::string MachineLoad() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    // If any of the three fields cannot be read, the load shows as "?".
    const std::string load = loadavg >> one >> five >> fifteen ? one + " " + five + " " + fifteen : "?";
    // Lines "some avg10=0.00 avg60=0.00 avg300=0.00 total=0" and "full ...": the averages without the total.
    std::ifstream pressure("/proc/pressure/io");
    std::string io;
    for (std::string line; std::getline(pressure, line);) {
        io += (io.empty() ? "" : ", ") + line.substr(0, line.find(" total="));
    }
    return "load " + load + "; I/O pressure " + (io.empty() ? "?" : io);
}
