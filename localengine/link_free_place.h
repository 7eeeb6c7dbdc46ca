#pragma once

#include <string>
#include <sys/types.h>

// Whether the engine may write the file `fileName` in `folder` (an absolute folder ending with '/', already
// checked by nwIsEngineFilePlace) without going through a symbolic link that someone could have put there:
// every part of the folder that exists is a folder, and the file, when it exists, is a plain file. A link
// would send the download (and aria2's control file beside it) somewhere else than the place the job
// names: into a folder that someone else can change, or onto a file of the user's configuration.
//
// The one link that is followed is part of the system's own layout: a link owned by root that leads to a
// folder, when the engine runs as another user (`engineUser`), such as "/home" leading to "/var/home".
// Neither the engine's user nor any other user but root can make or change such a link.
//
// The parts that do not exist yet are made by the download, as folders. The check is made just before the
// download begins; only processes of the engine's own user reach it (peer_owner.h).
bool IsLinkFreePlace(const std::string& folder, const std::string& fileName, uid_t engineUser);
