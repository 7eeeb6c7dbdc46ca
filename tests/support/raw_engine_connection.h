#pragma once

#include "tests/support/scripted_tcp_peer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace test_support {

// A plain socket of `family` connected to `address` at `port` (close-on-exec); fails the calling test when
// the connect fails.
int ConnectPlainSocket(std::uint16_t port, int family = AF_INET, const char* address = "127.0.0.1");

// A client of the engine program on such a socket, for the requests that no library sends the way a test
// needs them (a flood, an idle connection, an IPv6 client).
std::unique_ptr<PeerConnection> ConnectToEngine(std::uint16_t port, int family = AF_INET,
                                                const char* address = "127.0.0.1");

// The frames of a split job of `files` files named "file<index>.bin" in `folder`, each with the URL list
// `urls`: its begin, its files and its end, as a client sends them.
std::string SplitJobFrames(std::uint32_t jobId, std::uint32_t files, const std::string& folder,
                           const std::string& urls);

// The frame that stops the client's job `jobId`.
std::string StopJobFrame(std::uint32_t jobId);

// Reads the engine's frames until one of the local-engine group with `msgId`; false when the connection
// ended first.
bool WaitForEngineFrame(PeerConnection& connection, std::uint16_t msgId);

// Sends a status query and waits for its answer (WaitForEngineFrame).
bool AskEngineStatus(PeerConnection& connection);

} // namespace test_support
