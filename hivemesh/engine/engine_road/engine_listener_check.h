#pragma once

#include "hivemesh/transport/platform/plf_socket.h"

#include <functional>

// The two ends of the library's connection to the engine port, as the connection gives them.
struct EngineConnectionEnds {
    cpAddress local; // the library's
    cpAddress peer;  // 127.0.0.1 at the engine port
};

// Whether the program at the other end of the library's connection to the engine port is our engine, so
// that a job may be handed to it. Any process can listen on the engine port first (a second engine then
// leaves quietly, and the launch still counts as started); handed a job, such a process could report it
// complete with nothing downloaded, or, on a machine shared with other users, answer for a process of
// another user. So the kernel (port/tcp_socket_query.h) must name the library's own user as the owner of
// the connection's other end and of the socket that listens on the engine port, and a process of the
// engine program installed in the engine folder (the one the launch starts) must hold that listening
// socket.
//
// Looking for that process walks the folders of every running process (/proc), which takes time in
// proportion to the machine's processes: the check runs without the library mutex, on a worker of the
// engine downloader (hivemesh/engine/lock_order.md, rule 2).
bool IsOwnEngineListener(const EngineConnectionEnds& ends);

// Test seam: `hold` runs on the checking thread before each check (empty: nothing), so that a test can keep
// a check waiting. Set while no check runs.
void SetEngineListenerCheckHoldForTesting(std::function<void()> hold);
