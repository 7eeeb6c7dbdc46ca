#pragma once

#include <cstdint>

struct DigestBuffer;

// What an update file (CDownloadFile) hands to its list once a body has arrived. Both calls run on the
// worker thread of the download session that fetched the body and give an update result
// (update_result.h).
class IDownloadFileEventListener {
public:
    // The manifest's body: reads it, compares versions and lists the update archives to fetch. `context`
    // is not read. Results 0, 2, 3 and 7.
    virtual std::uint32_t OnManifestData(void* context, const std::uint8_t* data, std::uint64_t size) = 0;
    // The archive body of the update file `context` (a CDownloadFile) with the digest file held for it:
    // unpacks it into the file's folder when it matches, carries our publisher's signature and holds the
    // engine program of the manifest's version. Results 0, 2, 4, 5, 6, 8 and 9.
    virtual std::uint32_t OnUpdateFileData(void* context, DigestBuffer* digest, const std::uint8_t* data,
                                           std::uint64_t size) = 0;

protected:
    ~IDownloadFileEventListener() = default;
};
