#include "port/tcp_socket_answer.h"

#include <arpa/inet.h>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace port {

namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// One end as the message gives it: the address words of its family, the port in network byte order.
bool EndpointOf(std::uint8_t family, const __be32 (&words)[4], __be16 port, TcpEndpoint& out) {
    out.port = ntohs(port);
    if (family == AF_INET) {
        std::memcpy(out.address.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size());
        std::memcpy(out.address.data() + kV4MappedPrefix.size(), &words[0], 4);
        return true;
    }
    if (family == AF_INET6) {
        std::memcpy(out.address.data(), words, out.address.size());
        return true;
    }
    return false;
}

// The socket that a message of `length` payload bytes at `payload` names; false when the payload is too
// short or the socket is of another family.
bool FactsOf(const std::uint8_t* payload, std::size_t length, TcpSocketFacts& facts) {
    inet_diag_msg message{};
    if (length < sizeof message) {
        return false;
    }
    std::memcpy(&message, payload, sizeof message);
    facts.state = message.idiag_state;
    facts.uid = message.idiag_uid;
    facts.inode = message.idiag_inode;
    return EndpointOf(message.idiag_family, message.id.idiag_src, message.id.idiag_sport, facts.local) &&
           EndpointOf(message.idiag_family, message.id.idiag_dst, message.id.idiag_dport, facts.remote);
}

// The error code that an error or end message carries (0 when it carries none).
int CarriedError(const std::uint8_t* payload, std::size_t length) {
    int error = 0;
    if (length >= sizeof error) {
        std::memcpy(&error, payload, sizeof error);
    }
    return error;
}

} // namespace

TcpEndpoint tcpEndpointOf(const Ipv4Endpoint& endpoint) {
    TcpEndpoint out;
    std::memcpy(out.address.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size());
    std::memcpy(out.address.data() + kV4MappedPrefix.size(), &endpoint.address, 4);
    out.port = endpoint.port;
    return out;
}

bool isV4Mapped(const TcpEndpoint& endpoint, std::uint32_t& ipv4) {
    if (std::memcmp(endpoint.address.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size()) != 0) {
        return false;
    }
    std::memcpy(&ipv4, endpoint.address.data() + kV4MappedPrefix.size(), 4);
    return true;
}

TcpAnswerStep readTcpSocketAnswer(const std::uint8_t* datagram, std::size_t size, std::uint32_t sequence,
                                  const TcpSocketVisit& visit) {
    std::size_t at = 0;
    while (size - at >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        std::memcpy(&header, datagram + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) {
            return TcpAnswerStep::Failed;
        }
        const std::uint8_t* payload = datagram + at + sizeof header;
        const std::size_t length = header.nlmsg_len - sizeof header;
        // The next message starts at the next 4-byte boundary (the last one may end without the padding).
        at += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - at);
        if (header.nlmsg_seq != sequence) {
            continue; // the late answer of an earlier question
        }
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            return CarriedError(payload, length) < 0 ? TcpAnswerStep::Failed : TcpAnswerStep::Done;
        case NLMSG_ERROR:
        case NLMSG_OVERRUN:
            return TcpAnswerStep::Failed;
        case SOCK_DIAG_BY_FAMILY: {
            TcpSocketFacts facts;
            if (FactsOf(payload, length, facts)) {
                visit(facts);
            }
            if ((header.nlmsg_flags & NLM_F_MULTI) == 0) {
                return TcpAnswerStep::Done;
            }
            break;
        }
        default:
            break;
        }
    }
    return at == size ? TcpAnswerStep::More : TcpAnswerStep::Failed;
}

} // namespace port
