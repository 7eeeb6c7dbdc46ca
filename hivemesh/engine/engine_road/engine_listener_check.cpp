/*
 * Decides whether the engine port is served by this user's installed engine. It asks the kernel
 * about the connection's other end and the loopback listener on the same port, then checks that a
 * process of the engine program holds that listener's socket. Any failed step logs the port and
 * returns false.
 */
#include "hivemesh/engine/engine_road/engine_listener_check.h"

#include "hivemesh/engine/get_path.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/process_lifetime.h"
#include "port/socket_holder.h"
#include "port/tcp_socket_query.h"

#include <string>
#include <unistd.h>

namespace {

std::function<void()>& HoldForTesting() {
    static port::ProcessLifetime<std::function<void()>> hold;
    return *hold;
}

} // namespace

bool IsOwnEngineListener(const EngineConnectionEnds& ends) {
    if (HoldForTesting()) {
        HoldForTesting()();
    }
    const port::TcpSocketQuery query;
    const std::optional<port::TcpSocketFacts> otherEnd =
        query.findConnectionPeer(port::tcpEndpointOf({ends.local.ip, ends.local.port}),
                                 port::tcpEndpointOf({ends.peer.ip, ends.peer.port}));
    const std::optional<port::TcpSocketFacts> listener = query.findLoopbackListener(ends.peer.port);
    const std::uint32_t user = geteuid();
    // The check refuses the peer when either socket is missing or is owned by a uid other than
    // this process's effective user.
    if (!otherEnd || !listener || otherEnd->uid != user || listener->uid != user) {
        ut_LogPrintf("[SDK]IsOwnEngineListener() - Port %d is not held by this user.",
                     static_cast<int>(ends.peer.port));
        return false;
    }
    std::string engine;
    g_GetPath.GetEngineExePath(engine);
    if (!port::programHoldsSocket(engine, listener->inode)) {
        ut_LogPrintf("[SDK]IsOwnEngineListener() - Port %d is held by another program than %s.",
                     static_cast<int>(ends.peer.port), engine.c_str());
        return false;
    }
    return true;
}

void SetEngineListenerCheckHoldForTesting(std::function<void()> hold) {
    HoldForTesting() = std::move(hold);
}
