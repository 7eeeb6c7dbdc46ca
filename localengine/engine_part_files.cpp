#include "localengine/engine_part_files.h"

#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

EnginePartStart PrepareEnginePart(const std::string& path, std::int64_t knownSize) {
    struct stat info {};
    const bool held = lstat(path.c_str(), &info) == 0;
    if (!held && nwReadEngineControlOf(path, knownSize)) {
        return EnginePartStart::Download;
    }
    nwSettleEnginePart(path, knownSize);
    if (lstat(path.c_str(), &info) != 0) {
        return EnginePartStart::Download;
    }
    if (!S_ISREG(info.st_mode)) {
        return EnginePartStart::Refused;
    }
    if (knownSize > 0 && info.st_size == knownSize) {
        return EnginePartStart::Complete;
    }
    return std::rename(path.c_str(), nwEnginePartPath(path).c_str()) == 0 ? EnginePartStart::Download
                                                                          : EnginePartStart::Refused;
}

bool FinishEnginePart(const std::string& path) {
    struct stat info {};
    const std::string part = nwEnginePartPath(path);
    const bool finished = lstat(part.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                          std::rename(part.c_str(), path.c_str()) == 0;
    // aria2 removed its control file as the download completed; one the engine's own saving wrote just
    // before then may be left.
    unlink(nwEngineControlPath(path).c_str());
    return finished;
}

void RemoveEngineFiles(const std::string& path) {
    for (const std::string& file : {path, nwEnginePartPath(path), nwEngineControlPath(path)}) {
        unlink(file.c_str());
    }
}
