// The kernel's answer about TCP sockets (port/tcp_socket_answer.h) as the engine and the library read it to
// learn who owns the other end of a loopback connection: the input is one datagram of the answer.
//
// Read as the answer to the question of its first message's sequence number, every socket handed on must,
// written again as the kernel writes it, read back the same (nothing read is lost or made up). Read as the
// answer to a question that no message answers, the datagram hands nothing on and never counts as the
// whole answer.

#include "fuzz/require.h"
#include "port/tcp_socket_answer.h"
#include "tests/support/tcp_socket_answer_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <vector>

namespace {

using fuzz_support::Require;

// The sequence numbers of the datagram's messages, as far as their headers can be read.
std::vector<std::uint32_t> Sequences(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint32_t> sequences;
    for (std::size_t at = 0; size - at >= sizeof(nlmsghdr);) {
        nlmsghdr header{};
        std::memcpy(&header, data + at, sizeof header);
        sequences.push_back(header.nlmsg_seq);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) {
            break;
        }
        at += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - at);
    }
    return sequences;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint32_t> sequences = Sequences(data, size);
    const std::uint32_t asked = sequences.empty() ? 0 : sequences.front();
    std::vector<port::TcpSocketFacts> sockets;
    port::readTcpSocketAnswer(data, size, asked,
                              [&sockets](const port::TcpSocketFacts& facts) { sockets.push_back(facts); });
    for (const port::TcpSocketFacts& facts : sockets) {
        const std::string again = test_support::SocketMessage(facts, asked);
        std::vector<port::TcpSocketFacts> read;
        const port::TcpAnswerStep step = port::readTcpSocketAnswer(
            reinterpret_cast<const std::uint8_t*>(again.data()), again.size(), asked,
            [&read](const port::TcpSocketFacts& facts) { read.push_back(facts); });
        Require(step == port::TcpAnswerStep::Done && read.size() == 1 && read.front() == facts,
                "a socket written again reads the same");
    }

    std::uint32_t unasked = asked + 1;
    while (std::find(sequences.begin(), sequences.end(), unasked) != sequences.end()) {
        ++unasked;
    }
    bool handedOn = false;
    const port::TcpAnswerStep step = port::readTcpSocketAnswer(
        data, size, unasked, [&handedOn](const port::TcpSocketFacts&) { handedOn = true; });
    Require(!handedOn && step != port::TcpAnswerStep::Done, "an answer to another question answers nothing");
    return 0;
}
