// The seed corpus of engine_requests_fuzzer: what the library's client layer sends, as its encoders write
// it: a whole job, the same job split, and the small messages around a job.

#include "fuzz/seeds/frame_seeds.h"
#include "fuzz/seeds/seed_maker.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"

#include <cstring>
#include <fstream>

namespace {

// Copies an encoded frame into a string so that the requests can be concatenated.
std::string Bytes(const nwFrame& frame) {
    return std::string(reinterpret_cast<const char*>(frame.Bytes()), frame.Size());
}

// Job 7 and size 1000 are fixed for every entry; folder and name go in by strcpy and must fit
// their arrays.
nwCDNJobFile File(std::uint32_t index, const char* name, const char* urls) {
    nwCDNJobFile file;
    file.jobId = 7;
    file.fileIndex = index;
    file.fileSize = 1000;
    std::strcpy(file.folder, "/home/u/Download/falmire/");
    std::strcpy(file.fileName, name);
    file.urlList = urls;
    return file;
}

// The engine target reads the stream as it is: no leading byte.
bool Write(const std::filesystem::path& folder, const std::string& name, const std::string& stream) {
    // Writes the stream without a read-size prefix, unlike frame_seeds::Write; the result is false
    // when opening or writing the file failed.
    std::ofstream file(folder / name, std::ios::binary);
    file << stream;
    return static_cast<bool>(file);
}

} // namespace

bool MakeSeeds(const std::filesystem::path& folder) {
    const nwCDNJobFile files[] = {File(0, "a.bin", "http://a.test/a.bin|http://b.test/a.bin"),
                                  File(1, "b.bin", "http://a.test/b.bin")};
    nwCDNJobHeader job;
    job.jobId = 7;
    job.fileCount = 2;
    std::strcpy(job.jobName, "Falmire");
    job.files = files;
    const auto mode = nwSetModeBody(2);
    const auto code = nwJobCodeBody("FM");
    // These are the requests sent ahead of the job, shared by the whole and split seeds.
    const std::string before =
        Bytes(nwEncodeGameCode("falmire")) +
        Bytes(nwEncodeCopiedRequest(CDNLC_JOB_CODE, code.data(), CDNLC_JOB_CODE_SIZE)) +
        Bytes(nwEncodeCopiedRequest(CDNLC_SET_MODE, mode.data(), CDNLC_SET_MODE_SIZE)) +
        Bytes(nwEncodeJobIdRequest(CDNLC_JOB_ANNOUNCE, 7));
    const auto begin = nwAddJobBeginBody(7, 2, "Falmire");
    // The split form is a begin, then one AddJobFile per file, then an end; splitBegin holds only
    // files[0], so the last seed can reuse it without files[1].
    const std::string splitBegin =
        Bytes(nwEncodeCopiedRequest(CDNLC_ADD_JOB_BEGIN, begin.data(), CDNLC_ADD_JOB_BEGIN_SIZE)) +
        Bytes(*nwEncodeAddJobFile(files[0]));
    const std::string splitEnd = Bytes(nwEncodeJobIdRequest(CDNLC_ADD_JOB_END, 7));
    const std::string split = splitBegin + Bytes(*nwEncodeAddJobFile(files[1])) + splitEnd;
    const auto stop = nwStopJobBody({7, 1});
    const auto reply = nwResumeReplyBody({1, 7, 1, 1});
    bool written = true;
    // The same job as split_job, carried in a single AddJob frame.
    written &= Write(folder, "whole_job", before + Bytes(*nwEncodeAddJob(job)));
    written &= Write(folder, "split_job", before + split);
    written &=
        Write(folder, "stop_and_resume",
              Bytes(nwEncodeCopiedRequest(CDNLC_STOP_JOB, stop.data(), CDNLC_STOP_JOB_SIZE)) +
                  Bytes(nwEncodeCopiedRequest(CDNLC_RESUME_REPLY, reply.data(), CDNLC_RESUME_REPLY_SIZE)) +
                  Bytes(nwEncodeCopiedRequest(CDNLC_ENGINE_STATUS, nullptr, 0)));
    // The begin announces 2 files, but only files[0] arrives before the end.
    written &= Write(folder, "split_job_with_a_file_missing", before + splitBegin + splitEnd);
    // The result is false when any seed could not be written.
    return written;
}
