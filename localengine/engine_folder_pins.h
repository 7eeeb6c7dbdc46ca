#pragma once

#include "port/folder_walk.h"

#include <map>
#include <string>

// The folders of a job's files as the engine found them when the job arrived. The library's messages carry
// a folder as text only, without the pins of the walk that the file's add made (port/folder_walk.h), so the
// engine pins the folders itself: one walk to each folder of the job when it arrives, making nothing. The
// walk that readies each file later (which may come long after, when aria2 has room) is given those pins,
// and refuses another folder that another user renamed into the place of a pinned one meanwhile. What
// happened before the job arrived is the library's to check (it walks with the add's pins just before it
// sends a job); a folder missing on arrival is made later without a pin.
//
// Threads: the engine's loop thread only.
class EngineFolderPins {
public:
    // Walks to `folder` and keeps the pins of the walk, unless the folder was walked to already.
    void Pin(const std::string& folder);
    // The pins of the folder's walk; none when it was not walked to or did not open.
    const port::FolderPins& Of(const std::string& folder) const;

private:
    std::map<std::string, port::FolderPins> pins_;
};
