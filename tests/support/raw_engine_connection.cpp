/*
 * Builds raw engine-protocol traffic for tests: connected plain sockets wrapped in PeerConnection,
 * and byte strings of encoded frames for split jobs and job stops. Each frame comes from an nw
 * encoder and is flattened by Bytes into a string, so several frames can be joined and sent as
 * one. WaitForEngineFrame reads whole frames until a wanted local-engine message arrives, and
 * AskEngineStatus pairs a status request with that wait.
 */
#include "tests/support/raw_engine_connection.h"

#include "hivemesh/transport/net/nw_cdn_engine_requests.h"

#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>

namespace test_support {

int ConnectPlainSocket(std::uint16_t port, int family, const char* address) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage remote{};
    socklen_t length = 0;
    // The address is parsed for the family asked for, and `length` must match the sockaddr type of
    // that family.
    if (family == AF_INET6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&remote);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &ipv6->sin6_addr);
        length = sizeof *ipv6;
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&remote);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        inet_pton(AF_INET, address, &ipv4->sin_addr);
        length = sizeof *ipv4;
    }
    // EXPECT rather than ASSERT: a failed connect marks the test failed but the descriptor is
    // still returned.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&remote), length), 0) << "connect to port " << port;
    return fd;
}

std::unique_ptr<PeerConnection> ConnectToEngine(std::uint16_t port, int family, const char* address) {
    return std::make_unique<PeerConnection>(ConnectPlainSocket(port, family, address));
}

namespace {

std::string Bytes(const nwFrame& frame) {
    return std::string(reinterpret_cast<const char*>(frame.Bytes()), frame.Size());
}

} // namespace

std::string SplitJobFrames(std::uint32_t jobId, std::uint32_t files, const std::string& folder,
                           const std::string& urls) {
    const auto begin = nwAddJobBeginBody(jobId, files, "Split");
    std::string frames = Bytes(nwEncodeCopiedRequest(CDNLC_ADD_JOB_BEGIN, begin.data(), begin.size()));
    nwCDNJobFile file;
    file.jobId = jobId;
    // snprintf cuts a folder longer than the fixed field and always ends it with a NUL.
    std::snprintf(file.folder, sizeof file.folder, "%s", folder.c_str());
    // urlList points into the caller's `urls`, which stays alive for the whole call, across every
    // encode in the loop.
    file.urlList = urls.c_str();
    // Indices run from 0 to files-1, so three files give file0.bin, file1.bin and file2.bin, all
    // with the same folder and URL list.
    for (file.fileIndex = 0; file.fileIndex < files; ++file.fileIndex) {
        std::snprintf(file.fileName, sizeof file.fileName, "file%u.bin", file.fileIndex);
        frames += Bytes(*nwEncodeAddJobFile(file));
    }
    return frames + Bytes(nwEncodeJobIdRequest(CDNLC_ADD_JOB_END, jobId));
}

std::string StopJobFrame(std::uint32_t jobId) {
    const auto stop = nwStopJobBody({jobId, 0});
    return Bytes(nwEncodeCopiedRequest(CDNLC_STOP_JOB, stop.data(), stop.size()));
}

bool WaitForEngineFrame(PeerConnection& connection, std::uint16_t msgId) {
    for (;;) {
        // The header has a fixed size, and header.length body bytes are consumed whether or not
        // the frame matches, so the reads stay aligned on frame boundaries.
        const std::optional<std::string> head = connection.receive(NW_FRAME_HEADER_SIZE);
        nwFrameHeader header;
        if (!head ||
            !nwReadFrameHeader(reinterpret_cast<const std::uint8_t*>(head->data()), NW_FRAME_HEADER_SIZE,
                               header) ||
            !connection.receive(header.length)) {
            // A closed connection, a header that does not parse or a short body each end the wait
            // with false.
            return false;
        }
        if (header.group == NW_GROUP_LOCAL_ENGINE && header.msgId == msgId) {
            return true;
        }
    }
}

bool AskEngineStatus(PeerConnection& connection) {
    // The request has no body; frames of other messages that arrive before the answer are skipped.
    return connection.send(Bytes(nwEncodeCopiedRequest(CDNLC_ENGINE_STATUS, nullptr, 0))) &&
           WaitForEngineFrame(connection, CDNLC_ENGINE_STATUS);
}

} // namespace test_support
