/*
 * Wraps the port layer's Winsock-style socket calls for the transport. Records are heap plfSocket
 * objects: plf_Socket_Alloc or plf_Socket_Create puts them into a caller's holder, and
 * plf_Socket_Close frees them. When a port call answers SOCKET_ERROR or a negative count,
 * plf_Socket_MapError turns the thread's last socket error into a platform code. That mapping must
 * therefore run straight after the failing call. Notifications reach a notify window as message
 * PLF_WM_SOCKET_BASE plus the record's slot: SelectOn attaches the record and registers every
 * event, Rearm registers the data events again, and SelectOff clears them and detaches the record.
 */
#include "hivemesh/transport/platform/plf_socket.h"

#include "hivemesh/transport/platform/plf_notify_window.h"
#include "port/async_select.h"

#include <bit>
#include <memory>

namespace {

// Every notification: read, write, out-of-band, accept, connect, close.
constexpr std::uint32_t kSelectAllEvents =
    port::FD_READ | port::FD_WRITE | port::FD_OOB | port::FD_ACCEPT | port::FD_CONNECT | port::FD_CLOSE;
// The notifications a connected socket registers again: read, write, out-of-band, close.
constexpr std::uint32_t kRearmEvents = port::FD_READ | port::FD_WRITE | port::FD_OOB | port::FD_CLOSE;

port::Ipv4Endpoint toEndpoint(const cpAddress& address) {
    return port::Ipv4Endpoint{address.ip, address.port};
}

cpAddress toAddress(const port::Ipv4Endpoint& endpoint) {
    return cpAddress{endpoint.address, endpoint.port};
}

// The result of a port call that answers 0 or SOCKET_ERROR.
tzResult resultOf(int portResult) {
    return portResult == port::SOCKET_ERROR ? plf_Socket_MapError() : PLF_S_OK;
}

port::WindowHandle windowOf(const plfSocket* record) {
    // A record with no window registers and posts with window handle 0.
    return record->pWindow ? record->pWindow->hWnd : 0;
}

// For example, slot 3 gives PLF_WM_SOCKET_BASE + 3, so each attached slot has its own message
// number.
std::uint32_t socketMessage(std::int32_t slot) {
    return PLF_WM_SOCKET_BASE + static_cast<std::uint32_t>(slot);
}

// Makes a connection reset on close instead of lingering in the kernel's send queue.
tzResult setAbortiveClose(port::SocketHandle socket) {
    return resultOf(port::setSocketLinger(socket, true, 0));
}

} // namespace

// Only an empty holder gets a new record. A record that is already there is never replaced: one
// never given a socket answers PLF_E_FAIL, one whose socket attempt failed answers
// PLF_E_INVALIDSOCKET, and one holding a socket answers PLF_E_SOCKETEXISTS.
tzResult plf_Socket_Alloc(plfSocket** holder) {
    plfSocket* const record = *holder;
    if (!record) {
        *holder = std::make_unique<plfSocket>().release();
        return PLF_S_OK;
    }
    if (!record->bSocketAssigned) {
        return PLF_E_FAIL;
    }
    return record->hSocket == port::INVALID_SOCKET ? PLF_E_INVALIDSOCKET : PLF_E_SOCKETEXISTS;
}

tzResult plf_Socket_Create(plfSocket** holder, std::uint32_t kind) {
    const tzResult allocated = plf_Socket_Alloc(holder);
    // Every other Alloc result goes on, so an existing record that is empty or holds
    // INVALID_SOCKET is reused in place.
    if (tzIsSameFailure(allocated, PLF_E_SOCKETEXISTS)) {
        return allocated;
    }
    plfSocket* const record = *holder;
    record->kind = kind;
    record->bSocketAssigned = true;
    // A kind other than TCP or UDP creates no socket, so a fresh record keeps INVALID_SOCKET and
    // ends in the failure branch below.
    if (kind == PLF_SOCKET_TCP) {
        record->hSocket = port::createSocket(port::SocketKind::Stream);
        if (record->hSocket != port::INVALID_SOCKET) {
            const tzResult linger = setAbortiveClose(record->hSocket);
            // On a linger failure the record, with its open socket, stays in the holder for the
            // caller to close.
            if (tzFailed(linger)) {
                return linger;
            }
        }
    } else if (kind == PLF_SOCKET_UDP) {
        record->hSocket = port::createSocket(port::SocketKind::Datagram);
    }
    if (record->hSocket == port::INVALID_SOCKET) {
        // The record is freed and the holder emptied even when it was the caller's existing
        // record, so no earlier copy of that pointer may be used afterwards.
        std::unique_ptr<plfSocket> failed(record);
        *holder = nullptr;
        return PLF_E_NOSOCKETRECORD;
    }
    return PLF_S_OK;
}

tzResult plf_Socket_IsValid(const plfSocket* record) {
    if (!record) {
        return PLF_E_NOSOCKETRECORD;
    }
    return record->hSocket == port::INVALID_SOCKET ? PLF_E_INVALIDSOCKET : PLF_S_OK;
}

tzResult plf_Socket_SetNonBlocking(plfSocket* record) {
    return resultOf(port::setSocketNonBlocking(record->hSocket, true));
}

void plf_Socket_SetAddress(plfSocket* record, const cpAddress& address) {
    record->address = toEndpoint(address);
}

tzResult plf_Socket_Connect(plfSocket* record, const cpAddress& address) {
    plf_Socket_SetAddress(record, address);
    return resultOf(port::connectSocket(record->hSocket, record->address));
}

tzResult plf_Socket_Bind(plfSocket* record, const cpAddress& address) {
    plf_Socket_SetAddress(record, address);
    return resultOf(port::bindSocket(record->hSocket, record->address));
}

tzResult plf_Socket_Listen(plfSocket* record) {
    // The listen backlog is 5 pending connections.
    return resultOf(port::listenSocket(record->hSocket, 5));
}

tzResult plf_Socket_Accept(plfSocket* listening, cpAddress* peer, plfSocket* newRecord) {
    if (!newRecord) {
        return PLF_E_NOSOCKETRECORD;
    }
    // Marked as assigned before the accept. A failed accept then leaves INVALID_SOCKET in a record
    // that plf_Socket_Alloc reports as PLF_E_INVALIDSOCKET.
    newRecord->bSocketAssigned = true;
    // No address is taken here: the peer is read separately below, once the linger option is set.
    newRecord->hSocket = port::acceptSocket(listening->hSocket, nullptr);
    if (newRecord->hSocket == port::INVALID_SOCKET) {
        return plf_Socket_MapError();
    }
    const tzResult linger = setAbortiveClose(newRecord->hSocket);
    if (tzFailed(linger)) {
        return linger;
    }
    port::socketPeerName(newRecord->hSocket, newRecord->address);
    if (peer) {
        *peer = toAddress(newRecord->address);
    }
    return PLF_S_OK;
}

tzResult plf_Socket_Send(plfSocket* record, const void* data, std::uint32_t length, std::uint32_t* sent) {
    const long count = port::sendSocket(record->hSocket, data, length);
    *sent = static_cast<std::uint32_t>(count);
    return count >= 0 ? PLF_S_OK : plf_Socket_MapError();
}

tzResult plf_Socket_Recv(plfSocket* record, void* buffer, std::uint32_t length, std::uint32_t* received) {
    const long count = port::receiveSocket(record->hSocket, buffer, length);
    *received = static_cast<std::uint32_t>(count);
    // *received is written before the check, so after a failure it holds the count cast from a
    // negative or zero value.
    return count > 0 ? PLF_S_OK : plf_Socket_MapError();
}

tzResult plf_Socket_SendTo(plfSocket* record, const void* data, std::uint32_t length, const cpAddress& to,
                           std::uint32_t* sent) {
    // Unlike Send, both a null record and one without a socket answer PLF_E_NOSOCKETRECORD here.
    if (tzFailed(plf_Socket_IsValid(record))) {
        return PLF_E_NOSOCKETRECORD;
    }
    // The destination overwrites the record's address, replacing any address from connect or bind.
    plf_Socket_SetAddress(record, to);
    const long count = port::sendSocketTo(record->hSocket, data, length, record->address);
    *sent = static_cast<std::uint32_t>(count);
    return count >= 0 ? PLF_S_OK : plf_Socket_MapError();
}

tzResult plf_Socket_RecvFrom(plfSocket* record, void* buffer, std::uint32_t length, cpAddress* from,
                             std::uint32_t* received) {
    if (tzFailed(plf_Socket_IsValid(record))) {
        return PLF_E_NOSOCKETRECORD;
    }
    port::Ipv4Endpoint sender;
    const long count = port::receiveSocketFrom(record->hSocket, buffer, length, &sender);
    *received = static_cast<std::uint32_t>(count);
    // A datagram of 0 bytes counts as success here, unlike a 0 count in plf_Socket_Recv.
    if (count < 0) {
        return plf_Socket_MapError();
    }
    if (from) {
        *from = toAddress(sender);
    }
    return PLF_S_OK;
}

tzResult plf_Socket_SetOption(plfSocket* record, std::uint32_t option) {
    if (option != 0) {
        return PLF_E_FAIL;
    }
    return resultOf(port::setSocketBroadcast(record->hSocket, true));
}

tzResult plf_Socket_SelectOn(plfNotifyWindow* window, plfSocket* record, std::uint32_t slot) {
    // Slot and window are stored before the registration, so the record counts as attached even
    // when the port call fails.
    record->slot = static_cast<std::int32_t>(slot);
    record->pWindow = window;
    return resultOf(port::selectSocketEvents(record->hSocket, windowOf(record), socketMessage(record->slot),
                                             kSelectAllEvents));
}

tzResult plf_Socket_Rearm(plfSocket* record) {
    if (record->slot < 0) {
        // Not attached: there is no slot message to register, and any other number would be taken for
        // another kind of message.
        return PLF_E_FAIL;
    }
    // Accept and connect are left out of the mask: they are only registered by
    // plf_Socket_SelectOn.
    return resultOf(port::selectSocketEvents(record->hSocket, windowOf(record), socketMessage(record->slot),
                                             kRearmEvents));
}

tzResult plf_Socket_SelectOff(plfNotifyWindow* window, plfSocket* record, std::uint32_t* slot) {
    if (record->slot < 0) {
        *slot = 0xFFFFFFFFu;
        return PLF_E_FAIL;
    }
    *slot = static_cast<std::uint32_t>(record->slot);
    // The record is detached before the port call, so it ends up detached even when that call
    // fails.
    record->slot = -1;
    // The window argument is used, not record->pWindow, and pWindow is not cleared.
    const port::WindowHandle hWnd = window ? window->hWnd : 0;
    // An event mask of 0 stops every notification for the socket's old slot message.
    return resultOf(
        port::selectSocketEvents(record->hSocket, hWnd, socketMessage(static_cast<std::int32_t>(*slot)), 0));
}

tzResult plf_Socket_PostDeferred(plfSocket* record) {
    // For a record that is not attached, slot -1 becomes the largest uintptr_t value as the
    // message's first parameter.
    const bool posted =
        port::postMessage(windowOf(record), PLF_WM_DEFERRED, static_cast<std::uintptr_t>(record->slot),
                          reinterpret_cast<std::intptr_t>(record));
    return posted ? PLF_S_OK : PLF_E_FAIL;
}

tzResult plf_Socket_Close(plfSocket* record) {
    // The unique_ptr frees the record on every path; a null record makes this a no-op.
    std::unique_ptr<plfSocket> owned(record);
    if (owned && owned->hSocket != port::INVALID_SOCKET) {
        port::closeSocket(owned->hSocket);
    }
    return PLF_S_OK;
}

// Reads the error of the last socket call on this thread, so nothing else may call the port layer
// in between.
tzResult plf_Socket_MapError() {
    return plf_Socket_MapErrorCode(port::lastSocketError());
}

tzResult plf_Socket_MapErrorCode(int error) {
    switch (error) {
    case port::WSAEWOULDBLOCK:
        return PLF_E_WOULDBLOCK;
    case port::WSAEINPROGRESS:
        return PLF_E_INPROGRESS;
    case port::WSAEALREADY:
        return PLF_E_ALREADY;
    case port::WSAENOTSOCK:
        return PLF_E_INVALIDSOCKET;
    case port::WSAENOBUFS:
        return PLF_E_NOBUFS;
    case port::WSAECONNREFUSED:
        return PLF_E_CONNREFUSED;
    // Any unlisted Winsock error, including success codes, maps to PLF_E_FAIL.
    default:
        return PLF_E_FAIL;
    }
}

std::uint16_t plf_Htons(std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        // On little-endian hosts the two bytes swap, so 0x1234 becomes 0x3412. On big-endian hosts
        // the value passes through unchanged.
        return static_cast<std::uint16_t>((value >> 8) | (value << 8));
    }
    return value;
}

std::uint16_t plf_Ntohs(std::uint16_t value) {
    // The 16-bit swap is its own inverse, so the same code converts in both directions.
    return plf_Htons(value);
}
