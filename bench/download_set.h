#pragma once

#include "bench/served_counts.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What a set of rounds downloads: files the servers serve from source files on disk, each downloaded by
// every contender into a folder of the contender's own under the same name.

struct ServedFile {
    std::string name;              // the file's name in a download folder
    std::vector<std::string> urls; // its mirrors; the library gets all, curl and aria2c the first
    std::filesystem::path source;  // the bytes the servers serve for it
    std::uint64_t size = 0;
};

struct DownloadSet {
    std::string title;
    std::vector<ServedFile> files;
    std::chrono::milliseconds bound{}; // generous, for the slowest run of the set
    // What the set's servers saw since their start, over all of them; read before and after each run (a
    // set without it counts nothing).
    std::function<ServedCounts()> served{};

    std::uint64_t totalSize() const;
};

// Writes `size` bytes of the loopback server's generated pattern from offset `first` on, so that bytes
// from a wrong offset, or another file's bytes, show.
bool WriteSourceFile(const std::filesystem::path& path, std::uint64_t first, std::uint64_t size);

// Whether `folder` holds every file of the set with the size and the bytes of its source; says on stderr
// which file differs, under `who`.
bool HoldsServedBytes(const DownloadSet& set, const std::filesystem::path& folder, const char* who);
