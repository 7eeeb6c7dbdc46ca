#pragma once

#include <cstdint>

struct JobFileEntry;

// What a plain-HTTP file session reports to its owner. Every call hands back the context the owner gave
// with the listener. Calls come from the session's workers, except those made while the session starts
// (the first file's opening), which come from the thread that started it.
class IPlatFormSessionEventListener {
public:
    // The last file is complete.
    virtual void OnPlatFormSessionCompleted(void* context) = 0;
    // A file failed on every mirror, or its local file cannot be opened; the session stops.
    virtual void OnPlatFormSessionFail(void* context, const char* url) = 0;
    // One file is complete; `entry` is the session's copy.
    virtual void OnPlatFormFileCompleted(void* context, const JobFileEntry* entry) = 0;
    // Bytes of the current file were handed to the session.
    virtual void OnPlatFormSessionProgress(void* context) = 0;
    // The local file of an attempt was opened.
    virtual void OnPlatFormFileOpened(const char* localPath, void* context) = 0;
    // A write failed with too little free space: code HIVEMESH_JOBERR_DISK_FULL.
    virtual void OnPlatFormSessionError(void* context, std::uint32_t code, const char* url) = 0;

protected:
    ~IPlatFormSessionEventListener() = default;
};
