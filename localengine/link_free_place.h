#pragma once

#include <string>

// Whether the engine may write the file `fileName` in `folder` (an absolute folder ending with '/', already
// checked by nwIsEngineFilePlace) without going through a symbolic link: no part of the folder that exists
// is a link or anything but a folder, and the file, when it exists, is a plain file. A link would send the
// download (and aria2's control file beside it) somewhere else than the place the job names: into a
// folder that someone else can change, or onto a file of the user's configuration.
//
// The parts that do not exist yet are made by the download, as folders. The check is made just before the
// download begins; only processes of the engine's own user reach it (peer_owner.h).
bool IsLinkFreePlace(const std::string& folder, const std::string& fileName);
