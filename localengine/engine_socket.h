#pragma once

#include "port/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The engine's sockets: the listening socket on 127.0.0.1 and the accepted client connections, all
// non-blocking and close-on-exec, and the ready pipe of its start. The engine's own code; the library's
// stand-ins in port/ serve a message loop the engine does not have.

// Listens on 127.0.0.1 (never another interface) at `port`. `taken` is set when another program listens
// there already; nothing is returned then, nor on any other failure.
std::optional<port::UniqueFd> ListenOnLoopback(std::uint16_t port, bool& taken);

// The next waiting connection of a listening socket, non-blocking; nothing when none waits or it cannot be
// taken. `outOfDescriptors` tells that the process or the system has no descriptor (or memory) left for
// it: the connection still waits, and another accept fails the same way until something is closed.
std::optional<port::UniqueFd> AcceptClient(int listening, bool& outOfDescriptors);

// What a non-blocking read or write did.
struct SocketTransfer {
    std::size_t bytes = 0; // moved
    bool ended = false;    // the peer closed, or the connection failed
};
SocketTransfer ReceiveSome(int fd, std::uint8_t* buffer, std::size_t size);
SocketTransfer SendSome(int fd, const std::uint8_t* data, std::size_t size);

// Writes the ready byte to the pipe named by HIVEMESH_READY_FD (when there is one) and closes it, so that
// the program that started the engine knows it listens.
void SignalReady();
// Closes the ready pipe without the byte: the engine will not serve.
void GiveUpReady();
