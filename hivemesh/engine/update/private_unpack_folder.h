#pragma once

#include "port/unique_fd.h"

#include <string>

// The private folder that an engine update archive is checked in: ".hm-unpack-XXXXXX" in the folder the
// archive would be unpacked into (the engine folder), made by mkdtemp (mode 0700, this user's only) and
// removed with everything in it when the object goes.
//
// An update that was killed while it unpacked left its folder behind (up to the archive's byte cap). Before
// it makes its own, a new one removes those leftovers: the ".hm-unpack-" folders of this user in the same
// folder that no live update uses, in this process or in another (two library processes of the user may
// update the engine at once). An update holds its folder locked (flock) for as long as it uses it, and the
// kernel lets go of the lock with the process: a folder whose lock can be taken is a leftover (a new folder
// that another update took for one in the moment before it was locked is made anew). Every removal works
// relative to open folder descriptors and never follows a link: a link inside is removed as a name, a
// folder is entered only with O_NOFOLLOW, and a ".hm-unpack-" name that is a link, a file or another user's
// folder is left as it is. No other user can take the lock: the folder is this user's alone.
//
// Threads: any thread (the update's worker).
class PrivateUnpackFolder {
public:
    // `inFolder` (ending with '/') is made first when missing, as the extraction into it would make it.
    explicit PrivateUnpackFolder(const std::string& inFolder);
    ~PrivateUnpackFolder();
    PrivateUnpackFolder(const PrivateUnpackFolder&) = delete;
    PrivateUnpackFolder& operator=(const PrivateUnpackFolder&) = delete;

    // Ends with '/'; empty when the folder could not be made.
    const std::string& Path() const { return m_path; }

private:
    std::string m_inFolder;
    std::string m_name; // the folder's name in m_inFolder; empty when none was made
    std::string m_path;
    port::UniqueFd m_held; // the folder, locked while it is used
};
