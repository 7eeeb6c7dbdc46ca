#pragma once

#include "hivemesh/engine/hivemesh.h"

#include <cstdint>
#include <vector>

class HivemeshApi;

// The bytes of a finished data download, owned here.
struct DownloadedData {
    std::vector<char> bytes;

    // The library's record over the bytes; {nullptr, 0} when there are none.
    HIVEMESH_DATA_BUFFER Record() { return {bytes.empty() ? nullptr : bytes.data(), bytes.size()}; }
};

// Reads the record that comes with a library event into a value, the way the library hands it out: where
// the caller supplies the buffer, its size is read first. The job's start, file-done, completion and
// error records are taken: the library hands each one out once. A call that fails leaves the value as it
// was made (zeroed records, HIVEMESH_JOBERR_NONE, no bytes).
class EventRecords {
public:
    explicit EventRecords(HivemeshApi& library) : library_(library) {}

    HIVEMESH_JOB_START TakeJobStart(HIVEMESH_JOB job);
    HIVEMESH_JOB_PROGRESS JobProgress(HIVEMESH_JOB job);
    HIVEMESH_FILE_DONE TakeFileDone(HIVEMESH_JOB job);
    HIVEMESH_JOB_COMPLETE TakeJobComplete(HIVEMESH_JOB job);
    // The code of the job's next error; its text is taken with it and dropped.
    std::uint32_t TakeJobErrorCode(HIVEMESH_JOB job);

    // The finished data download's bytes; the size a failed read gave stays, zero-filled.
    DownloadedData DataDownload();
    // The size check's total of the listed files.
    std::uint64_t TotalContentLength();

private:
    HivemeshApi& library_;
};
