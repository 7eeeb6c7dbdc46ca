#pragma once

#include "localengine/engine_connection.h"

#include <chrono>
#include <optional>
#include <vector>

// Which served connection gives way to a new one when the engine serves as many as it may
// (kMaxEngineClients): connections that a process opened and left idle must not shut every later client
// out, the library's included. A connection gives way once it has sent no whole frame for a while (since
// it was accepted, when it sent none); a connection whose jobs run never does, since the library sends
// nothing while the engine works on its jobs. The engine's while is 30 seconds (EngineSettings): long
// enough that connections made in one burst, whose connects the kernel may retry for seconds, do not push
// each other out, and no shorter than the library's own measure of a connection that lived (a library
// whose idle connection gave way counts its launches afresh and connects again).

struct ClientActivity {
    EngineConnection::Id id = 0;
    std::chrono::steady_clock::time_point lastFrame; // its last whole frame, or its accept
    bool runsJobs = false;                           // a job of it runs, waits for an answer or holds
};

// Of the connections that run no job and have sent no whole frame for `after` by `now`, the one that has
// gone longest without; nothing when none may give way.
std::optional<EngineConnection::Id> ClientGivingWay(const std::vector<ClientActivity>& clients,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::chrono::milliseconds after);
