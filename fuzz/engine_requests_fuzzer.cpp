// Bytes from a client through the engine program's decoding of its requests (localengine/
// client_requests.h): whole jobs, split jobs, stops, resume answers, the mode and the codes.
//
// The input is the byte stream of one connection. It is cut into frames as the engine's connection does
// (a length field over the limit ends it), and each frame's body is handed over in a heap block of exactly
// its size, so that a read past it shows. A refused frame ends the connection. Every job that reaches the
// engine must hold exactly the files it announced, with texts that fit their fields.

#include "fuzz/require.h"
#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "localengine/client_requests.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using fuzz_support::Require;

class CheckingRequests : public EngineRequests {
public:
    void AddJob(EngineConnection::Id, nwCDNReceivedJob job, std::uint8_t, Clock::time_point) override {
        Require(job.files.size() == job.fileCount, "a job holds the files it announced");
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
    ClientRequests requests(1, engine, sink);
    const auto now = EngineRequests::Clock::now();
    nwFrameHeader header;
    while (nwReadFrameHeader(data, static_cast<std::uint32_t>(size), header) &&
           header.length <= NW_MAX_FRAME_LENGTH && header.length <= size - NW_FRAME_HEADER_SIZE) {
        const std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[header.length]);
        std::memcpy(body.get(), data + NW_FRAME_HEADER_SIZE, header.length);
        if (!requests.OnFrame(header, body.get(), now)) {
            break;
        }
        data += NW_FRAME_HEADER_SIZE + header.length;
        size -= NW_FRAME_HEADER_SIZE + header.length;
    }
    return 0;
}
