// Bytes from a client through the engine program's decoding of its requests (localengine/
// client_requests.h): whole jobs, split jobs, stops, resume answers, the mode and the codes.
//
// The input is the byte stream of one connection. It is cut into frames as the engine's connection does
// (a length field over its limit ends it), and each frame's body is handed over in a heap block of exactly
// its size, so that a read past it shows. A refused frame ends the connection. Every job that reaches the
// engine must hold exactly the files it announced, no more than a job may hold, with texts that fit their
// fields.
//
// The limit checks: no split job is begun with more files than a job may hold; what split jobs hold while
// they are received is counted against a budget small enough for the inputs to reach (the engine's is
// kMaxReceivingJobBytes); it never passes the budget, and all of it is given back once the connection is
// gone.

#include "fuzz/require.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "localengine/client_requests.h"
#include "localengine/engine_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using fuzz_support::Require;

constexpr std::size_t kFuzzReceivingBudget = 4096;

class CheckingRequests : public EngineRequests {
public:
    void AddJob(EngineConnection::Id, nwCDNReceivedJob job, std::uint8_t, Clock::time_point) override {
        Require(job.files.size() == job.fileCount, "a job holds the files it announced");
        Require(job.fileCount <= CDNLC_MAX_JOB_FILES, "a job holds no more files than a job may");
        Require(job.jobName.size() < CDNLC_JOB_NAME_SIZE + 1, "the job name fits its field");
        for (const nwCDNReceivedFile& file : job.files) {
            Require(file.folder.size() <= CDNLC_PATH_FIELD_SIZE &&
                        file.fileName.size() <= CDNLC_PATH_FIELD_SIZE,
                    "folder and name fit their fields");
            Require(file.urlList.find('\0') == std::string::npos, "a URL list ends at its NUL");
        }
    }
    void StopJob(EngineConnection::Id, std::uint32_t) override {}
    void AnswerResume(EngineConnection::Id, const nwCDNResumeReply&, Clock::time_point) override {}
    std::uint16_t ActiveJobs(EngineConnection::Id) const override { return 0; }
};

class DroppingSink : public ReportSink {
public:
    void SendTo(EngineConnection::Id, const nwFrame& frame) override {
        Require(frame.Valid(), "answers are whole frames");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingRequests engine;
    DroppingSink sink;
    ReceivingJobBytes receiving(kFuzzReceivingBudget);
    {
        ClientRequests requests(1, engine, sink, receiving);
        const auto now = EngineRequests::Clock::now();
        nwFrameHeader header;
        while (nwReadFrameHeader(data, static_cast<std::uint32_t>(size), header) &&
               header.length <= kMaxRequestFrameLength && header.length <= size - NW_FRAME_HEADER_SIZE) {
            const std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[header.length]);
            std::memcpy(body.get(), data + NW_FRAME_HEADER_SIZE, header.length);
            const bool handled = requests.OnFrame(header, body.get(), now);
            Require(receiving.Held() <= receiving.Limit(), "split jobs hold no more than the budget");
            nwCDNReceivedJob begun;
            Require(!handled || header.group != NW_GROUP_LOCAL_ENGINE ||
                        header.msgId != CDNLC_ADD_JOB_BEGIN ||
                        (nwDecodeAddJobBegin(body.get(), header.length, begun) &&
                         begun.fileCount <= CDNLC_MAX_JOB_FILES),
                    "no split job is begun with more files than a job may hold");
            if (!handled) {
                break;
            }
            data += NW_FRAME_HEADER_SIZE + header.length;
            size -= NW_FRAME_HEADER_SIZE + header.length;
        }
    }
    Require(receiving.Held() == 0, "a connection that is gone holds nothing");
    return 0;
}
