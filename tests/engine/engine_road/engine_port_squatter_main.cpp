// A program that takes the engine port before the engine does and pretends to be the engine: it answers
// every job it is handed with "started" and "completed, every file done", having downloaded nothing. For
// the tests of the library's check of the program behind the engine port.
//
//   engine_port_squatter <port> [<user>]
//
// With a user name it first becomes that user (it is started as root). It writes one line to its standard
// output once it listens on 127.0.0.1 at the port, and serves until it is ended.

#include "hivemesh/transport/net/nw_cdn_engine_reports.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

bool BecomeUser(const char* name) {
    const passwd* user = getpwnam(name);
    return user != nullptr && setgroups(0, nullptr) == 0 && setgid(user->pw_gid) == 0 &&
           setuid(user->pw_uid) == 0;
}

int Listen(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

void Send(int fd, const nwFrame& frame) {
    (void)!send(fd, frame.Bytes(), frame.Size(), MSG_NOSIGNAL);
}

// "Done": the job started and completed with all its files.
void ClaimDone(int fd, std::uint32_t jobId, std::uint32_t files) {
    Send(fd, nwEncodeJobStarted({jobId, 1, files, 0}));
    Send(fd, nwEncodeJobCompleted({jobId, 1, files, files, 0}));
}

// Answers the jobs among the whole frames at the front of `bytes` and drops those frames.
void Serve(int fd, std::vector<std::uint8_t>& bytes, std::map<std::uint32_t, std::uint32_t>& splitJobs) {
    std::size_t offset = 0;
    nwFrameHeader header;
    while (
        nwReadFrameHeader(bytes.data() + offset, static_cast<std::uint32_t>(bytes.size() - offset), header) &&
        bytes.size() - offset >= NW_FRAME_HEADER_SIZE + header.length) {
        const std::uint8_t* body = bytes.data() + offset + NW_FRAME_HEADER_SIZE;
        nwCDNReceivedJob job;
        std::uint32_t jobId = 0;
        if (header.group == NW_GROUP_LOCAL_ENGINE_JOB && nwDecodeAddJob(body, header.length, job)) {
            ClaimDone(fd, job.jobId, job.fileCount);
        } else if (header.msgId == CDNLC_ADD_JOB_BEGIN && nwDecodeAddJobBegin(body, header.length, job)) {
            splitJobs[job.jobId] = job.fileCount;
        } else if (header.msgId == CDNLC_ADD_JOB_END && nwDecodeJobIdRequest(body, header.length, jobId)) {
            ClaimDone(fd, jobId, splitJobs[jobId]);
        }
        offset += NW_FRAME_HEADER_SIZE + header.length;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc > 2 && !BecomeUser(argv[2]))) {
        return 2;
    }
    const int listening = Listen(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (listening < 0) {
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    std::vector<pollfd> polled{{listening, POLLIN, 0}};
    std::map<int, std::vector<std::uint8_t>> received;
    std::map<std::uint32_t, std::uint32_t> splitJobs;
    for (;;) {
        poll(polled.data(), polled.size(), -1);
        for (std::size_t i = polled.size(); i-- > 1;) {
            if (polled[i].revents == 0) {
                continue;
            }
            std::uint8_t chunk[65536];
            const ssize_t got = recv(polled[i].fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                close(polled[i].fd);
                received.erase(polled[i].fd);
                polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            std::vector<std::uint8_t>& bytes = received[polled[i].fd];
            bytes.insert(bytes.end(), chunk, chunk + got);
            Serve(polled[i].fd, bytes, splitJobs);
        }
        if (polled[0].revents & POLLIN) {
            const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                polled.push_back({client, POLLIN, 0});
            }
        }
    }
}
