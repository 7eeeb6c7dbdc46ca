/*
 * Checks that JobFileEntry::IdentityOnly keeps the six fields that name a file (index, URL list,
 * folder, folder pins, file name and job name) and resets the six fields that hold progress and
 * engine state to their default values. Each case sets one field on an otherwise default entry and
 * compares the copy against both that entry and a default one.
 */
#include "hivemesh/engine/job_file_entry.h"

#include <functional>
#include <gtest/gtest.h>
#include <tuple>

namespace {

// Ties all twelve compared fields into one tuple, so a single == compares them all at once.
auto Fields(const JobFileEntry& e) {
    return std::tie(e.index, e.urlList, e.folder, e.folderPins, e.fileName, e.jobName, e.size, e.bytesDone,
                    e.resumeOffset, e.engineFlag, e.engineState, e.doneState);
}

// A folder that the file's add found where other users could swap it.
const port::FolderPins kSomePins = {{"/tmp/games/fal/", 2049, 77}};

struct FieldCase {
    const char* field;
    std::function<void(JobFileEntry&)> set;
    bool kept;
};

// A session's copy names the same file and starts with nothing learnt about it.
TEST(JobFileEntry, TheIdentityCopyKeepsWhatNamesTheFileAndNothingElse) {
    // Each case changes exactly one field away from its default value.
    const FieldCase cases[] = {
        {"index", [](JobFileEntry& e) { e.index = 7; }, true},
        {"urlList", [](JobFileEntry& e) { e.urlList = "http://a/f|http://b/f"; }, true},
        {"folder", [](JobFileEntry& e) { e.folder = "/home/u/Download/fal/"; }, true},
        {"folderPins", [](JobFileEntry& e) { e.folderPins = kSomePins; }, true},
        {"fileName", [](JobFileEntry& e) { e.fileName = "data.pak"; }, true},
        {"jobName", [](JobFileEntry& e) { e.jobName = "Falmire"; }, true},
        {"size", [](JobFileEntry& e) { e.size = 4096; }, false},
        {"bytesDone", [](JobFileEntry& e) { e.bytesDone = 100; }, false},
        {"resumeOffset", [](JobFileEntry& e) { e.resumeOffset = 50; }, false},
        {"engineFlag", [](JobFileEntry& e) { e.engineFlag = 1; }, false},
        {"engineState", [](JobFileEntry& e) { e.engineState = 3; }, false},
        {"doneState", [](JobFileEntry& e) { e.doneState = kJobFileDoneState; }, false},
    };
    for (const FieldCase& c : cases) {
        JobFileEntry entry;
        c.set(entry);
        const JobFileEntry copy = entry.IdentityOnly();
        // A kept field makes the copy equal to the entry. A dropped field makes the copy equal to
        // a default entry.
        EXPECT_EQ(Fields(copy) == Fields(entry), c.kept) << c.field;
        EXPECT_EQ(Fields(copy) == Fields(JobFileEntry{}), !c.kept) << c.field;
    }
}

} // namespace
