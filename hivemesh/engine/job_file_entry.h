#pragma once

#include "port/folder_walk.h"

#include <cstdint>
#include <string>

// Done state of a file whose completion has been reported (0 while it is not).
inline constexpr std::uint32_t kJobFileDoneState = 2;

// One file of a job. The job keeps its own entries; the downloaders and sessions work on copies.
struct JobFileEntry {
    std::uint32_t index = 0;     // number of files the job held before this one
    std::string urlList;         // trimmed URL, mirrors separated by '|'
    std::string folder;          // ends with '/'
    port::FolderPins folderPins; // the folders on the way that the file's add found where other users could
                                 // swap them (port/folder_walk.h): every walk to the folder is given them
    std::string fileName;        // a plain name, never a path
    std::string jobName;         // copy of the job's name
    std::int64_t size = -1;      // -1 when unknown, else greater than 0
    std::uint64_t bytesDone = 0; // counted by the sessions in their copies
    std::uint64_t resumeOffset = 0;
    std::uint32_t engineFlag = 0; // sent to the download engine with the file
    std::uint32_t engineState = 0;
    std::uint32_t doneState = 0; // kJobFileDoneState once the completion was reported

    // Folder followed by file name: the path under which the job finds the entry again.
    std::string fullPath() const { return folder + fileName; }

    // The copy a session starts from: what names the file (index, URLs, folder with its pins, file name, job
    // name), with its size unknown and nothing counted, resumed or reported, and no engine state.
    JobFileEntry IdentityOnly() const {
        JobFileEntry copy;
        copy.index = index;
        copy.urlList = urlList;
        copy.folder = folder;
        copy.folderPins = folderPins;
        copy.fileName = fileName;
        copy.jobName = jobName;
        return copy;
    }
};
