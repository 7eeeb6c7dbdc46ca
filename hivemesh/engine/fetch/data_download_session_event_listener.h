#pragma once

#include <cstdint>

// What the data-download session reports to its owner. Calls arrive on the session's request worker
// (complete, fail) or on the library thread (tick).
class IDataDownloadSessionEventListener {
public:
    virtual void OnDataDownloadSessionComplete(std::uint32_t, std::uint32_t, std::uint32_t) = 0;
    // code: 3 connect time-out, 4 bad status or length, 5 body cut short, 6 request failed, 7 host
    // unreachable.
    virtual void OnDataDownloadSessionFail(std::uint32_t code) = 0;
    virtual void OnDataDownloadSessionTick() = 0;

protected:
    ~IDataDownloadSessionEventListener() = default;
};
