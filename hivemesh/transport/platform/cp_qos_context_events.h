#pragma once

#include "hivemesh/transport/kernel/tz_unknown.h"

struct plfSocket;

// What the socket manager asks of a connection that sits in one of its slots. The connection context
// implements it; the manager holds one reference per occupied slot and calls these steps on the library
// thread with the library mutex held.
class cpIQoSContextEvents : public tzIUnknown {
public:
    // The socket has data to read.
    virtual void OnReadable() = 0;
    // The socket can take more bytes.
    virtual void OnWritable() = 0;
    // The connect completed.
    virtual void OnConnect() = 0;
    // The peer closed the connection (or reset it).
    virtual void OnPeerClose() = 0;
    // The connect was refused (or the host is unreachable, followed by OnHostUnreachable).
    virtual void OnConnectFailed() = 0;
    // Tells the connection's layers that the host is unreachable.
    virtual void OnHostUnreachable() = 0;
    // The once-a-second step: idle count and the bandwidth action's refill.
    virtual void OnSecondTick() = 0;
    // Processes one queued deferred event posted for `record`.
    virtual void OnDeferredEvent(plfSocket* record) = 0;
};
