#pragma once

#include "bench/download_runs.h"
#include "bench/download_set.h"

#include <filesystem>
#include <string>

// The command-line downloaders the library is measured against, each from PATH, each taking every file of
// a set (its first URL) in one process from a list written beside `folder` before the time starts; timed
// from the start of the process to its end (and, with the fsync, to the last file's fsync).
//
// curl: `curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max 16 -K <list>`. One
// process over the whole list, as the engine takes the whole job, rather than a loop that would time a
// process start per file and fetch one file at a time; 16 transfers at once, as many as the engine lets
// aria2 run; a new connection for each at once, since the loopback servers speak HTTP/1.1 only and there
// is nothing to multiplex; --no-progress-meter since -s alone leaves the meter of parallel mode on. For
// one file this is one plain transfer.
//
// aria2c: `aria2c -i <list>` with a dir and an out per entry and the options the engine gives libaria2:
// 16 downloads at once, split 8 with 8 connections per server and a 1 MiB least split size (the engine's
// high-speed mode, which the benchmark's jobs use), pieces of 1 MiB, no file allocation, no disk cache, at
// most 64 results kept, no configuration or .netrc file read, no torrent or metalink followed; an existing
// file is an error rather than renamed or overwritten, and since every run starts in an empty folder, no
// control file of an earlier run can make it resume. The pieces in aria2's own choice, or in order
// (--stream-piece-selector=inorder): the engine's choice is one of the two.

// With curl; `fsyncEach` adds an fsync of each file after curl ended, inside the time: the durability the
// engine gives, since aria2 flushes a file before it reports it complete.
DownloadRun DownloadWithCurl(const DownloadSet& set, const std::filesystem::path& folder, bool fsyncEach);

// The order in which aria2c takes the pieces of a file.
enum class PieceOrder {
    Aria2s,  // aria2's default choice
    InOrder, // --stream-piece-selector=inorder
};

// With aria2c.
DownloadRun DownloadWithAria2c(const DownloadSet& set, const std::filesystem::path& folder, PieceOrder order);

// The command lines, for the output.
std::string CurlCommandLine();
std::string Aria2cCommandLine(PieceOrder order);
