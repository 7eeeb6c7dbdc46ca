#pragma once

#include "port/socket.h"
#include "port/window.h"

#include <cstdint>

// Socket notifications as window messages, with the rules of Winsock's asynchronous select.
//
// selectSocketEvents(socket, window, message, events) makes the socket's events arrive as `message` at a
// queue window, through the message queue of the window's thread: wParam = the socket, lParam = the event
// in the low word and the error in the high word. The owning thread notices them while it waits in
// getMessage. The rules:
//  - a stream socket is watched only once it connects or listens; a socket never connected is not;
//  - a connect reports its outcome with exactly one FD_CONNECT (carrying the error: WSAECONNREFUSED,
//    WSAETIMEDOUT, WSAEHOSTUNREACH, ...); after a failed connect nothing else is posted; a successful
//    one posts FD_CONNECT, then FD_WRITE, and only then can FD_READ come;
//  - FD_READ is posted once and enabled again only by receiveSocket / receiveSocketFrom (which post it
//    again while data wait); FD_ACCEPT likewise by acceptSocket;
//  - FD_CLOSE is posted once, only after the data received before it were read: error 0 for an orderly
//    close, WSAECONNRESET for a reset;
//  - FD_WRITE after the connect, after a send that would block once it can go on, and on every
//    registration while the socket is writable; a registration also posts FD_READ while data wait;
//  - events 0 ends the notifications and drops the socket's messages still waiting in the queue.
// A registration may be made from any thread; closeSocket ends it as well.

namespace port {

constexpr std::uint32_t FD_READ = 0x01;
constexpr std::uint32_t FD_WRITE = 0x02;
constexpr std::uint32_t FD_OOB = 0x04; // accepted in a mask, never posted
constexpr std::uint32_t FD_ACCEPT = 0x08;
constexpr std::uint32_t FD_CONNECT = 0x10;
constexpr std::uint32_t FD_CLOSE = 0x20;

constexpr std::intptr_t makeSelectLParam(std::uint32_t event, int error) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(error) << 16) | (event & 0xFFFFu));
}
constexpr std::uint32_t selectEvent(std::intptr_t lParam) {
    return static_cast<std::uint32_t>(lParam) & 0xFFFFu;
}
constexpr int selectError(std::intptr_t lParam) {
    return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu);
}

// Registers (or re-registers, or with events 0 ends) the socket's notifications. SOCKET_ERROR with
// WSAENOTSOCK for a socket not made by createSocket / acceptSocket, WSAEINVAL for a window that is not a
// live queue window.
int selectSocketEvents(SocketHandle socket, WindowHandle window, std::uint32_t message, std::uint32_t events);

} // namespace port
