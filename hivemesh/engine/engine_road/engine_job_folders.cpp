#include "hivemesh/engine/engine_road/engine_job_folders.h"

#include "hivemesh/engine/job.h"
#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/folder_walk.h"

#include <map>
#include <memory>
#include <string>

bool KeepsTheFoldersOfItsAdd(const CJob& job) {
    // A job of thousands of files in one folder walks once; files of one folder whose adds found different
    // folders there (one was swapped in between) walk with each one's pins.
    std::multimap<std::string, const port::FolderPins*> walked;
    for (const std::unique_ptr<JobFileEntry>& entry : job.GetFiles()) {
        const auto [first, last] = walked.equal_range(entry->folder);
        bool seen = false;
        for (auto it = first; it != last && !seen; ++it) {
            seen = *it->second == entry->folderPins;
        }
        if (seen) {
            continue;
        }
        const port::FolderWalk walk = port::walkToFolder(entry->folder, false, entry->folderPins);
        if (walk.end == port::FolderWalkEnd::Refused) {
            ut_LogPrintf("[SDK]CEngineDownloader::InternalBegin(file=%s) - %s", entry->fullPath().c_str(),
                         port::refusedFolderText(walk).c_str());
            return false;
        }
        walked.emplace(entry->folder, &entry->folderPins);
    }
    return true;
}
