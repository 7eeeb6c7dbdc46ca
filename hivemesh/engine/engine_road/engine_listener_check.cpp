#include "hivemesh/engine/engine_road/engine_listener_check.h"

#include "hivemesh/engine/get_path.h"
#include "hivemesh/transport/platform/tz_qos_context.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/socket_holder.h"
#include "port/tcp_socket_table.h"

#include <string>
#include <unistd.h>

bool IsOwnEngineListener(tzIQoSContext& connection) {
    cpAddress local;
    const cpAddress* peer = nullptr;
    if (tzFailed(connection.GetLocalAddress(&local)) || tzFailed(connection.GetPeerAddress(&peer))) {
        ut_LogWrite("[SDK]IsOwnEngineListener() - The connection's ends cannot be read.");
        return false;
    }
    const port::TcpSocketTable table;
    const std::optional<port::TcpSocketRow> otherEnd =
        table.findConnectionPeer({local.ip, local.port}, {peer->ip, peer->port});
    const std::optional<port::TcpSocketRow> listener = table.findLoopbackListener(peer->port);
    const std::uint32_t user = geteuid();
    if (!otherEnd || !listener || otherEnd->uid != user || listener->uid != user) {
        ut_LogPrintf("[SDK]IsOwnEngineListener() - Port %d is not held by this user.",
                     static_cast<int>(peer->port));
        return false;
    }
    std::string engine;
    g_GetPath.GetEngineExePath(engine);
    if (!port::programHoldsSocket(engine, listener->inode)) {
        ut_LogPrintf("[SDK]IsOwnEngineListener() - Port %d is held by another program than %s.",
                     static_cast<int>(peer->port), engine.c_str());
        return false;
    }
    return true;
}
