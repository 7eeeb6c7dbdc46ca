/*
 * Turns each engine-client callback into one text line in `calls`, so tests can wait for events
 * and compare them as strings. Each line starts with a fixed word for the event, and job events
 * follow it with the client's job id and then a second id. Callbacks that carry a context check it
 * against expectedContext and record "wrong-context" in place of the event when it differs.
 * Progress callbacks also keep a copy of their figures in `progress`, and CallsStartingWith
 * filters the recorded lines by prefix.
 */
#include "tests/support/recording_engine_listener.h"

namespace test_support {

namespace {

// The two ids are joined by one space: jobId 7 and second 42 give "7 42".
std::string Ids(std::uint32_t jobId, std::uint32_t second) {
    return std::to_string(jobId) + " " + std::to_string(second);
}

} // namespace

std::vector<std::string> RecordingEngineListener::CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& call : calls.values()) {
        // rfind starting at 0 can only match at position 0, so this is a prefix test; "file"
        // matches both the "file ..." and the "file-ex ..." lines.
        if (call.rfind(prefix, 0) == 0) {
            matching.push_back(call);
        }
    }
    return matching;
}

void RecordingEngineListener::Record(const std::string& line, void* context) {
    // A mismatch replaces the whole event line, so a test that looks for the event by its text
    // does not find it.
    calls.add(context == expectedContext ? line : "wrong-context");
}

void RecordingEngineListener::OnCDNLocalClientConnected(void* context) {
    Record("connected", context);
}

void RecordingEngineListener::OnCDNLocalClientJobStarted(const nwCDNJobStarted* started, void* context) {
    Record("started " + Ids(started->jobId, started->engineJobId) + " files=" +
               std::to_string(started->totalFiles) + " bytes=" + std::to_string(started->totalBytes),
           context);
}

void RecordingEngineListener::OnCDNLocalClientJobFailed(const nwCDNJobFailed* failed, void* context) {
    // Failure lines take unread4 as their second id where the other job lines take engineJobId,
    // and the reason is appended as text.
    Record("failed " + Ids(failed->jobId, failed->unread4) + " " + failed->reason, context);
}

void RecordingEngineListener::OnCDNLocalClientJobProgress(const nwCDNJobProgress* record, void* context) {
    ProgressCopy copy{record->jobId,     record->engineJobId,    record->totalFiles,
                      record->filesDone, record->totalBytes,     record->bytesDone,
                      record->jobSpeed,  record->elapsedSeconds, {}};
    // Only entryCount entries are read, so a count of zero or below adds no entries.
    for (std::int32_t i = 0; i < record->entryCount; ++i) {
        const nwCDNJobProgressEntry& entry = record->entries[i];
        copy.entries.push_back({entry.fileTotalBytes, entry.fileBytesDone, entry.fileSpeed, entry.text});
    }
    // The copy first: a test that waits for the line finds the figures there.
    progress.add(std::move(copy));
    Record("progress " + Ids(record->jobId, record->engineJobId), context);
}

void RecordingEngineListener::OnCDNLocalClientFileCompleted(const nwCDNFileCompleted* completed,
                                                            void* context) {
    Record("file " + Ids(completed->jobId, completed->engineJobId) + " " + completed->localPath + " " +
               completed->url,
           context);
}

void RecordingEngineListener::OnCDNLocalClientFileCompletedEx(const nwCDNFileCompletedEx* completed,
                                                              void* context) {
    Record("file-ex " + Ids(completed->jobId, completed->engineJobId) + " " + completed->localPath + " " +
               completed->reportedPath + " " + completed->url,
           context);
}

void RecordingEngineListener::OnCDNLocalClientJobCompleted(const nwCDNJobCompleted* completed,
                                                           void* context) {
    // Example: job 7, engine job 42 with 3 files done and none failed gives "completed 7 42
    // <unread8> done=3 failed=0".
    Record("completed " + Ids(completed->jobId, completed->engineJobId) + " " +
               std::to_string(completed->unread8) + " done=" + std::to_string(completed->filesDone) +
               " failed=" + std::to_string(completed->filesFailed),
           context);
}

void RecordingEngineListener::OnCDNLocalClientJobError(const nwCDNJobError* error, void* context) {
    Record("error " + Ids(error->jobId, error->engineJobId) + " type=" + std::to_string(error->errorType) +
               " " + error->message,
           context);
}

void RecordingEngineListener::OnCDNLocalClientNetworkLost(const nwCDNNetworkNotice*, void* context) {
    Record("network-lost", context);
}

void RecordingEngineListener::OnCDNLocalClientNetworkRestored(const nwCDNNetworkNotice*, void* context) {
    Record("network-restored", context);
}

void RecordingEngineListener::OnCDNLocalClientClosed(void* context) {
    Record("closed", context);
}

void RecordingEngineListener::OnCDNLocalClientConnectTimeout(void* context) {
    Record("connect-timeout", context);
}

void RecordingEngineListener::OnCDNLocalClientResumeQuery(std::uint32_t jobId) {
    // The resume query has no context, so it skips Record and its check and is added as it is.
    calls.add("resume " + std::to_string(jobId));
}

void RecordingEngineListener::OnCDNLocalClientEngineStatus(std::uint32_t value, void* context) {
    // The status value is written in decimal after the word "status".
    Record("status " + std::to_string(value), context);
}

} // namespace test_support
