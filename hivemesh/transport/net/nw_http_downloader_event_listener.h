#pragma once

#include <cstdint>

// The listener of an HTTP downloader (tzIHTTPDownloader::SetListener). Each call carries the id and the
// value given to Download; one of the three ends every request that was not cancelled. Called on the
// library thread with the library mutex held (or inside Download, for a URL that cannot be started).
class nwIHTTPDownloaderEventListener {
public:
    // The whole body; `data` is valid only during the call.
    virtual void OnHTTPDownloadComplete(std::uint32_t id, std::uint32_t value, const void* data,
                                        std::uint32_t size) = 0;
    virtual void OnHTTPDownloadFailed(std::uint32_t id, std::uint32_t value) = 0;
    // The host stayed unreachable through every attempt.
    virtual void OnHTTPDownloadHostUnreach(std::uint32_t id, std::uint32_t value) = 0;

protected:
    ~nwIHTTPDownloaderEventListener() = default;
};
