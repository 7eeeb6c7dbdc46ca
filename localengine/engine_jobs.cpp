#include "localengine/engine_jobs.h"

#include <algorithm>

std::uint32_t EngineJob::Count(EngineFileState fileState) const {
    return static_cast<std::uint32_t>(std::count_if(
        files.begin(), files.end(), [fileState](const EngineFile& file) { return file.state == fileState; }));
}

std::uint32_t EngineJobIds::IdFor(std::uint32_t jobId, bool& known) {
    const auto found = ids_.find(jobId);
    known = found != ids_.end();
    if (known) {
        return found->second;
    }
    if (next_ == 0 || next_ == 0xFFFFFFFFu) {
        next_ = 1;
    }
    const std::uint32_t id = next_++;
    ids_.emplace(jobId, id);
    return id;
}
