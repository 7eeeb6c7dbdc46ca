#pragma once

#include <cstdint>
#include <string>

// What a URL of an update file is to that file.
constexpr std::uint32_t UPDATE_URL_KIND_NONE = 0;     // none of its URLs, or no body handed over yet
constexpr std::uint32_t UPDATE_URL_KIND_DIGEST = 1;   // the archive's digest file
constexpr std::uint32_t UPDATE_URL_KIND_MANIFEST = 2; // the update manifest
constexpr std::uint32_t UPDATE_URL_KIND_ARCHIVE = 3; // the update archive: its size and progress are reported
constexpr std::uint32_t UPDATE_URL_KIND_SIGNATURE = 4; // the archive's detached signature

// The file a download session fetches (CDownloadFile): it names the URL to fetch next and takes each whole
// body. The session calls it on its worker thread, one call at a time, while the file is in use by that
// session; the file outlives the session's work on it.
class IProgressFile {
public:
    // The URL to fetch next: true with `out` set when there is one.
    virtual bool GetUrl(std::string& out) = 0;
    // False when the body just handed over was not the file's last: the session then fetches GetUrl again.
    virtual bool IsFinished() = 0;
    // Takes the whole body of `url`; writes what the URL was (UPDATE_URL_KIND_*) through `kind` and gives an
    // update result (update_result.h).
    virtual std::uint32_t OnData(const char* url, const std::uint8_t* data, std::uint64_t size,
                                 std::uint32_t* kind) = 0;
    // What `url` is to the file (UPDATE_URL_KIND_*).
    virtual std::uint32_t GetUrlKind(const char* url) = 0;

protected:
    ~IProgressFile() = default;
};
