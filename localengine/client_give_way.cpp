/*
 * Scans the connections once and keeps the idle one whose last frame is oldest, so the one silent
 * longest gives way.
 */
#include "localengine/client_give_way.h"

std::optional<EngineConnection::Id> ClientGivingWay(const std::vector<ClientActivity>& clients,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::chrono::milliseconds after) {
    const ClientActivity* idlest = nullptr;
    for (const ClientActivity& client : clients) {
        // A tie on lastFrame keeps the earlier entry, since the comparison is strict.
        if (!client.runsJobs && now - client.lastFrame >= after &&
            (idlest == nullptr || client.lastFrame < idlest->lastFrame)) {
            idlest = &client;
        }
    }
    return idlest != nullptr ? std::optional(idlest->id) : std::nullopt;
}
