#pragma once

#include <cstdint>

// What the engine update (CDownloader) reports to the one who runs it, the engine launcher. An update ends
// with exactly one of OnDownloaderFileExecuted (the engine start was tried) and OnDownloaderFailed (ended
// without a start); before that, the others may come any number of times.
//
// Threads: the calls arrive on the worker thread of the download session that produced them, one at a
// time, and never while the caller holds the library mutex. The listener may let the downloader go from
// inside OnDownloaderFileExecuted or OnDownloaderFailed, through the reaper (CReaper): the downloader
// touches nothing of itself after those calls.
class IDownloaderEventListener {
public:
    // The update server cannot be reached; the update tries again once a second, without using up tries.
    virtual void OnDownloaderNetworkDown() = 0;
    // An update archive's download begins: its URL and size.
    virtual void OnDownloaderUpdateBegin(const char* url, std::uint64_t cbSize) = 0;
    // Bytes of that archive received so far.
    virtual void OnDownloaderUpdateProgress(const char* url, std::uint64_t cbReceived) = 0;
    // The update ended and the engine start was tried: `started` 1 when the engine program started (and was
    // ready or gave up waiting), else 0; `ok` 1 when every body of the update was taken (the manifest read,
    // each archive unpacked), else 0 (also 0 when not started); `version` the manifest's version of the
    // engine program, empty when no manifest was read.
    virtual void OnDownloaderFileExecuted(std::uint32_t started, std::uint32_t ok, const char* version) = 0;
    // The update ended without starting the engine: the engine folder cannot be used, or an archive could not
    // be unpacked. `code` is always 1.
    virtual void OnDownloaderFailed(std::uint32_t code) = 0;

protected:
    ~IDownloaderEventListener() = default;
};
