#pragma once

#include "tests/port/message_loop_support.h"
#include "tests/support/scripted_tcp_peer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace reporter_test {

// One frame the fake agent received, and the connection it came on (0 for the first accepted).
struct ReceivedFrame {
    std::size_t connection;
    std::string bytes; // header and body as they came
};

// The next whole frame from the peer's connection, or nothing once it ended.
inline std::optional<std::string> ReadFrame(test_support::PeerConnection& connection) {
    const std::optional<std::string> header = connection.receive(14);
    if (!header) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) {
        length = (length << 8) | static_cast<unsigned char>((*header)[10 + static_cast<std::size_t>(i)]);
    }
    const std::optional<std::string> body = connection.receive(length);
    return body ? std::optional<std::string>(*header + *body) : std::nullopt;
}

// The agent's answer to a report: message 131 of group 0x300 with the status byte, padded to 16 bytes.
inline std::string ReportResult(std::uint8_t status = 0) {
    return test_support::LittleEndian16(0x300) + test_support::LittleEndian16(131) + std::string(6, '\0') +
           test_support::LittleEndian32(2) + std::string(1, static_cast<char>(status)) + std::string(1, '\0');
}

// A reporting agent on loopback: it records every frame with its connection, answers reports as told, and
// records each connection's end.
class FakeAgent {
public:
    FakeAgent()
        : peer_([this](test_support::PeerConnection& connection) {
              const std::size_t index = connections_++;
              int unanswered = 0;
              while (const std::optional<std::string> frame = ReadFrame(connection)) {
                  frames.add(ReceivedFrame{index, *frame});
                  if (index != silentConnection && ++unanswered >= framesPerAnswer) {
                      connection.send(ReportResult());
                      unanswered = 0;
                  }
              }
              ended.add(index);
          }) {}

    std::uint16_t port() const { return peer_.port(); }
    std::size_t connectionCount() const { return peer_.connectionCount(); }

    // Set before the connections they concern are made.
    std::atomic<int> framesPerAnswer{1}; // one answer per this many
    std::atomic<std::size_t> silentConnection{std::numeric_limits<std::size_t>::max()}; // never answers

    test_support::Log<ReceivedFrame> frames;
    test_support::Log<std::size_t> ended; // connections the reporter closed (or reset)

private:
    std::atomic<std::size_t> connections_{0};
    test_support::ScriptedTcpPeer peer_; // last: its scripts use everything above
};

// A report frame as the wire carries it, written from the record layout: u32 count, then per record the job
// name in 33 bytes, the URL list in 256 bytes (both NUL-padded), the bytes as u64 and the byte 1; zero
// padding up to a multiple of 8.
struct ExpectedRecord {
    std::string jobName;
    std::string urls;
    std::uint64_t bytes;
};

inline std::string ReportFrame(const std::vector<ExpectedRecord>& records) {
    std::string body = test_support::LittleEndian32(static_cast<std::uint32_t>(records.size()));
    for (const ExpectedRecord& record : records) {
        body += record.jobName + std::string(33 - record.jobName.size(), '\0') + record.urls +
                std::string(256 - record.urls.size(), '\0') + test_support::LittleEndian64(record.bytes) +
                "\x01";
    }
    body.append((8 - (14 + body.size()) % 8) % 8, '\0');
    return test_support::LittleEndian16(0x300) + test_support::LittleEndian16(154) + std::string(6, '\0') +
           test_support::LittleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

} // namespace reporter_test
