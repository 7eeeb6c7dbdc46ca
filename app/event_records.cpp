/*
 * Turns the library's out-parameter calls into returned values. Each job record goes through one
 * template that zero-initialises it and hands its address to the chosen HivemeshApi member. The
 * error and data reads take two steps: first a length or size, then a buffer of that size for the
 * library to fill.
 */
#include "app/event_records.h"

#include "app/hivemesh_api.h"

namespace {

// A job record read by one of the library's job record calls; zeroed when the call fails.
template <typename Record>
Record ReadJobRecord(HivemeshApi& library, std::uint32_t (HivemeshApi::*read)(HIVEMESH_JOB, Record*),
                     HIVEMESH_JOB job) {
    // Value-initialised, and the read's return code is dropped, so a failing read returns an
    // all-zero record.
    Record record{};
    (library.*read)(job, &record);
    return record;
}

} // namespace

HIVEMESH_JOB_START EventRecords::TakeJobStart(HIVEMESH_JOB job) {
    return ReadJobRecord(library_, &HivemeshApi::GetJobStart, job);
}

HIVEMESH_JOB_PROGRESS EventRecords::JobProgress(HIVEMESH_JOB job) {
    return ReadJobRecord(library_, &HivemeshApi::GetJobProgress, job);
}

HIVEMESH_FILE_DONE EventRecords::TakeFileDone(HIVEMESH_JOB job) {
    return ReadJobRecord(library_, &HivemeshApi::GetFileDone, job);
}

HIVEMESH_JOB_COMPLETE EventRecords::TakeJobComplete(HIVEMESH_JOB job) {
    return ReadJobRecord(library_, &HivemeshApi::GetJobComplete, job);
}

std::uint32_t EventRecords::TakeJobErrorCode(HIVEMESH_JOB job) {
    HIVEMESH_JOB_ERROR error{HIVEMESH_JOBERR_NONE, nullptr};
    std::uint32_t length = 0;
    library_.GetJobErrorLength(job, &length);
    // The buffer lives only for this call, so only the code leaves it; with a length of 0, pszText
    // stays null.
    std::vector<char> text(length, '\0');
    if (length > 0)
        error.pszText = text.data();
    library_.GetJobError(job, &error);
    return error.code;
}

DownloadedData EventRecords::DataDownload() {
    std::uint64_t size = 0;
    library_.GetDataDownloadSize(&size);
    DownloadedData data;
    if (size > 0) {
        // Sized before the read so that the library fills memory owned by the returned value.
        data.bytes.resize(size);
        HIVEMESH_DATA_BUFFER record = data.Record();
        library_.GetDataDownload(&record);
    }
    return data;
}

std::uint64_t EventRecords::TotalContentLength() {
    std::uint64_t total = 0;
    library_.GetTotalContentLength(&total);
    return total;
}
