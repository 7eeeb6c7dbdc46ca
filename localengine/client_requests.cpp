/*
 * Decodes one client's frames into EngineRequests calls, keeping the mode for the next job and a
 * split job in progress. A whole job arrives in the job group. A split one arrives as begin, files
 * in order, then end, and each file's bytes are taken from the shared ReceivingJobBytes as the
 * file comes. Any false return refuses the frame.
 */
#include "localengine/client_requests.h"

#include "hivemesh/transport/net/nw_cdn_engine_reports.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"

#include <utility>

bool ClientRequests::OnFrame(const nwFrameHeader& header, const std::uint8_t* body,
                             EngineRequests::Clock::time_point now) {
    const std::uint32_t length = header.length;
    if (header.group == NW_GROUP_LOCAL_ENGINE_JOB) {
        nwCDNReceivedJob job;
        // Only the add message belongs in the job group.
        if (header.msgId != CDNLC_ADD_JOB || !nwDecodeAddJob(body, length, job)) {
            return false;
        }
        engine_.AddJob(client_, std::move(job), mode_, now);
        return true;
    }
    if (header.group != NW_GROUP_LOCAL_ENGINE) {
        return false;
    }
    switch (header.msgId) {
    case CDNLC_SET_MODE:
        return nwDecodeSetMode(body, length, mode_);
    // The job and game codes, message 13 and the announcement tell what the library downloads; this engine
    // needs none of them, but their layouts must hold.
    case CDNLC_JOB_CODE:
    case CDNLC_SET_GAME_CODE: {
        std::string code;
        // Only the field width differs between the two codes; the decoded text is dropped.
        const std::uint32_t field =
            header.msgId == CDNLC_JOB_CODE ? CDNLC_JOB_CODE_SIZE : CDNLC_GAME_CODE_SIZE;
        return nwDecodeFixedTextRequest(body, length, field, code);
    }
    case CDNLC_MSG_13:
        return nwFrameReader(body, length).Skip(CDNLC_MSG_13_SIZE);
    case CDNLC_JOB_ANNOUNCE: {
        std::uint32_t jobId = 0;
        return nwDecodeJobIdRequest(body, length, jobId);
    }
    case CDNLC_STOP_JOB: {
        nwCDNStopJob stop;
        if (!nwDecodeStopJob(body, length, stop)) {
            return false;
        }
        engine_.StopJob(client_, stop.jobId);
        return true;
    }
    case CDNLC_RESUME_REPLY: {
        nwCDNResumeReply reply;
        if (!nwDecodeResumeReply(body, length, reply)) {
            return false;
        }
        engine_.AnswerResume(client_, reply, now);
        return true;
    }
    case CDNLC_ADD_JOB_BEGIN: {
        nwCDNReceivedJob job;
        // A second begin before the first job has ended is refused, so a client has one split job
        // at a time.
        if (splitJob_ || !nwDecodeAddJobBegin(body, length, job)) {
            return false;
        }
        splitJob_ = std::move(job);
        return true;
    }
    case CDNLC_ADD_JOB_FILE:
        return OnJobFile(body, length);
    case CDNLC_ADD_JOB_END:
        return OnJobEnd(body, length, now);
    case CDNLC_ENGINE_STATUS:
        sink_.SendTo(client_, nwEncodeEngineStatus(engine_.ActiveJobs(client_)));
        return true;
    default:
        return false;
    }
}

bool ClientRequests::OnJobFile(const std::uint8_t* body, std::uint32_t length) {
    nwCDNReceivedFile file;
    // For example, with fileCount 3 and two files held, only fileIndex 2 of the same job is taken,
    // and a fourth file is refused.
    if (!splitJob_ || !nwDecodeAddJobFile(body, length, file) || file.jobId != splitJob_->jobId ||
        file.fileIndex != splitJob_->files.size() || splitJob_->files.size() >= splitJob_->fileCount) {
        return false;
    }
    // The charge is the struct plus its three strings' lengths. It is kept in splitJobBytes_ so
    // that the destructor gives it back if the client goes mid-job.
    const std::size_t bytes = sizeof file + file.folder.size() + file.fileName.size() + file.urlList.size();
    if (!receiving_.Take(bytes)) {
        return false;
    }
    splitJobBytes_ += bytes;
    splitJob_->files.push_back(std::move(file));
    return true;
}

bool ClientRequests::OnJobEnd(const std::uint8_t* body, std::uint32_t length,
                              EngineRequests::Clock::time_point now) {
    std::uint32_t jobId = 0;
    // The end must name the begun job and come after its last announced file.
    if (!splitJob_ || !nwDecodeJobIdRequest(body, length, jobId) || jobId != splitJob_->jobId ||
        splitJob_->files.size() != splitJob_->fileCount) {
        return false;
    }
    nwCDNReceivedJob job = std::move(*splitJob_);
    splitJob_.reset();
    // The bytes are given back and splitJobBytes_ is zeroed, so the destructor gives nothing back
    // twice.
    receiving_.Give(std::exchange(splitJobBytes_, 0));
    engine_.AddJob(client_, std::move(job), mode_, now);
    return true;
}
