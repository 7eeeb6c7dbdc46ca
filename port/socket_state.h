#pragma once

#include "port/socket.h"

// What the socket calls tell the notification layer about the sockets they act on. Internal to port/;
// implemented in async_select.cpp.

namespace port {

// A socket made by createSocket (`connected` false) or acceptSocket (`connected` true).
void trackSocket(SocketHandle socket, SocketKind kind, bool connected);
// The socket is about to be closed: its registration and its queued messages go.
void untrackSocket(SocketHandle socket);
// connect answered: `inProgress` when it succeeded or is under way (its FD_CONNECT is then due).
void connectCalled(SocketHandle socket, bool inProgress);
void listenCalled(SocketHandle socket);
// A receive was called; `errnoValue` is its errno when it failed, else 0.
void receiveCalled(SocketHandle socket, int errnoValue);
void acceptCalled(SocketHandle socket);
void sendWouldBlock(SocketHandle socket);

} // namespace port
