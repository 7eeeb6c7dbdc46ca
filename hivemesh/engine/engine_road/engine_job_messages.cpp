#include "hivemesh/engine/engine_road/engine_job_messages.h"

#include "hivemesh/engine/job.h"
#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/transport/net/nw_cdn_file_place.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "port/folder_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The fixed part of the whole-job message, and each file's fixed part in it.
constexpr std::uint64_t kJobHeadSize = 41;
constexpr std::uint64_t kFileHeadSize = 531;

// Download modes of CDNLC_SET_MODE.
constexpr std::uint8_t kModeNormal = 1;
constexpr std::uint8_t kModeHighSpeed = 2;

// Copies text into a zeroed field of `size` bytes, leaving room for the NUL (callers keep texts shorter).
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The size a file is sent with: the job's; for a file already reported whole and of a size the job does not
// give, the size it has on disk, so that an engine given the job again (a relaunched one) finds it complete
// at once instead of taking its bytes over, which would leave the file's name until the engine had checked
// them against the server.
std::int64_t SizeToSend(CJob& job, const JobFileEntry& entry) {
    if (entry.size > 0 || !job.IsFileDone(entry)) {
        return entry.size;
    }
    const port::FolderWalk walk = port::walkToFolder(entry.folder, false, entry.folderPins);
    const nwOwnFile own = walk.opened() ? nwLookAtOwnFile(walk.folder.get(), entry.fileName) : nwOwnFile{};
    return own.kind == nwOwnFile::Kind::Ours && own.size > 0 ? static_cast<std::int64_t>(own.size)
                                                             : entry.size;
}

nwCDNJobFile ToEngineFile(CJob& job, const JobFileEntry& entry) {
    nwCDNJobFile file;
    file.jobId = job.GetSequenceId();
    file.fileIndex = entry.index;
    file.engineFlag = static_cast<std::uint8_t>(entry.engineFlag & 0xFF);
    file.fileState = static_cast<std::uint8_t>(entry.engineState & 0xFF);
    file.fileSize = SizeToSend(job, entry);
    CopyField(file.folder, sizeof file.folder, entry.folder);
    CopyField(file.fileName, sizeof file.fileName, entry.fileName);
    file.urlList = entry.urlList.c_str();
    return file;
}

} // namespace

std::uint64_t EngineJobMessageSize(const CJob& job) {
    std::uint64_t size = kJobHeadSize;
    for (const std::unique_ptr<JobFileEntry>& entry : job.GetFiles()) {
        size += kFileHeadSize + entry->urlList.size();
    }
    return size;
}

bool IsEngineSendable(const CJob& job) {
    return job.GetFiles().size() <= CDNLC_MAX_JOB_FILES &&
           std::all_of(job.GetFiles().begin(), job.GetFiles().end(),
                       [](const std::unique_ptr<JobFileEntry>& entry) {
                           return !entry->urlList.empty() && entry->urlList.size() <= CDNLC_MAX_URL_LIST &&
                                  entry->folder.size() < CDNLC_PATH_FIELD_SIZE &&
                                  entry->fileName.size() < CDNLC_PATH_FIELD_SIZE &&
                                  nwIsEngineFilePlace(entry->folder, entry->fileName);
                       });
}

void SendEngineJob(tzICDNLocalClientLayer& layer, CJob& job) {
    const std::uint32_t jobId = job.GetSequenceId();
    if (!job.GetCode().empty()) {
        std::uint8_t code[CDNLC_JOB_CODE_SIZE] = {};
        std::memcpy(code, job.GetCode().data(), std::min<std::size_t>(job.GetCode().size(), sizeof code - 1));
        layer.SendJobCode(code);
    }
    std::uint8_t mode[CDNLC_SET_MODE_SIZE] = {};
    mode[0] = job.GetStartFlag() != 0 ? kModeHighSpeed : kModeNormal;
    layer.SendMode(mode);
    if (job.IsAnnounced()) {
        layer.SendJobAnnounce(jobId);
    }

    std::vector<nwCDNJobFile> files;
    files.reserve(job.GetFileCount());
    for (const std::unique_ptr<JobFileEntry>& entry : job.GetFiles()) {
        files.push_back(ToEngineFile(job, *entry));
    }
    if (EngineJobMessageSize(job) < kEngineJobSplitSize) {
        nwCDNJobHeader header;
        header.jobId = jobId;
        header.fileCount = static_cast<std::uint32_t>(files.size());
        CopyField(header.jobName, sizeof header.jobName, job.GetName());
        header.files = files.data();
        layer.SendAddJob(&header);
        return;
    }
    std::uint8_t begin[CDNLC_ADD_JOB_BEGIN_SIZE] = {};
    const auto fileCount = static_cast<std::uint32_t>(files.size());
    std::memcpy(begin, &jobId, sizeof jobId);
    std::memcpy(begin + 4, &fileCount, sizeof fileCount);
    std::memcpy(begin + 8, job.GetName().data(),
                std::min<std::size_t>(job.GetName().size(), CDNLC_JOB_NAME_SIZE - 1));
    layer.SendAddJobBegin(begin);
    for (const nwCDNJobFile& file : files) {
        layer.SendAddJobFile(&file);
    }
    layer.SendAddJobEnd(jobId);
}
