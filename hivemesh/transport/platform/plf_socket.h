#pragma once

#include "hivemesh/transport/kernel/tz_result.h"
#include "port/socket.h"

#include <cstdint>

// Non-blocking IPv4 sockets of the transport, kept in heap records that whoever created them owns (the
// socket manager, a connection context or a cpCSocket). Every function answers PLF_S_OK on success and a
// platform failure code otherwise; Winsock-style errors arrive as the 0x8022xxxx codes of
// plf_Socket_MapError. None of them logs.

struct plfNotifyWindow;

// A peer address: IPv4 address in network byte order, port in host byte order.
struct cpAddress {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

// Socket kinds of plf_Socket_Create.
inline constexpr std::uint32_t PLF_SOCKET_TCP = 0;
inline constexpr std::uint32_t PLF_SOCKET_UDP = 1;

// One socket and its notification binding.
struct plfSocket {
    // INVALID_SOCKET while the record holds no socket. Descriptor 0 is a valid socket here, so emptiness is
    // never told by the handle being 0.
    port::SocketHandle hSocket = port::INVALID_SOCKET;
    // False until plf_Socket_Create or plf_Socket_Accept has put a socket (or a failed attempt) into the
    // record: a freshly allocated record is "empty", not "holding an invalid socket".
    bool bSocketAssigned = false;
    std::uint32_t kind = PLF_SOCKET_TCP;
    // The last address used (connect, bind, the peer of an accept).
    port::Ipv4Endpoint address;
    // Index in the socket manager's table (0 to 63) while notifications are on; -1 when not attached.
    std::int32_t slot = -1;
    plfNotifyWindow* pWindow = nullptr;
};

// A holder is the caller's record pointer; the allocating functions fill it, plf_Socket_Close frees the
// record it points to.
tzResult plf_Socket_Alloc(plfSocket** holder);
tzResult plf_Socket_Create(plfSocket** holder, std::uint32_t kind);
tzResult plf_Socket_IsValid(const plfSocket* record);
tzResult plf_Socket_SetNonBlocking(plfSocket* record);
void plf_Socket_SetAddress(plfSocket* record, const cpAddress& address);

tzResult plf_Socket_Connect(plfSocket* record, const cpAddress& address);
tzResult plf_Socket_Bind(plfSocket* record, const cpAddress& address);
tzResult plf_Socket_Listen(plfSocket* record);
// Accepts into `newRecord` (allocated by the caller); the peer goes to `peer`.
tzResult plf_Socket_Accept(plfSocket* listening, cpAddress* peer, plfSocket* newRecord);

// One send; *sent receives the count (0xFFFFFFFF after a failure). A count of 0 or more is success.
tzResult plf_Socket_Send(plfSocket* record, const void* data, std::uint32_t length, std::uint32_t* sent);
// One receive; *received receives the count. Only a count above 0 is success: an orderly close is a
// failure, so read loops end on it.
tzResult plf_Socket_Recv(plfSocket* record, void* buffer, std::uint32_t length, std::uint32_t* received);
tzResult plf_Socket_SendTo(plfSocket* record, const void* data, std::uint32_t length, const cpAddress& to,
                           std::uint32_t* sent);
// `from`, when given, receives the sender.
tzResult plf_Socket_RecvFrom(plfSocket* record, void* buffer, std::uint32_t length, cpAddress* from,
                             std::uint32_t* received);

// Option 0 turns broadcast on; any other option answers PLF_E_FAIL.
tzResult plf_Socket_SetOption(plfSocket* record, std::uint32_t option);

// Binds the record to a slot of the notify window and starts every notification of the socket
// (read, write, out-of-band, accept, connect, close) as message PLF_WM_SOCKET_BASE + slot.
tzResult plf_Socket_SelectOn(plfNotifyWindow* window, plfSocket* record, std::uint32_t slot);
// Registers read, write, out-of-band and close again, so that readable data or a writable socket are
// reported once more. PLF_E_FAIL for a record that is not attached to a slot.
tzResult plf_Socket_Rearm(plfSocket* record);
// Stops the notifications and detaches the record from its slot; *slot receives the old slot, or
// 0xFFFFFFFF (and PLF_E_FAIL) when the record was not attached.
tzResult plf_Socket_SelectOff(plfNotifyWindow* window, plfSocket* record, std::uint32_t* slot);
// Posts PLF_WM_DEFERRED (slot, record) to the record's window.
tzResult plf_Socket_PostDeferred(plfSocket* record);

// Closes the socket (when there is one) and frees the record; always PLF_S_OK.
tzResult plf_Socket_Close(plfSocket* record);

// The calling thread's last socket error as a result code.
tzResult plf_Socket_MapError();
// The result code of one Winsock error number.
tzResult plf_Socket_MapErrorCode(int error);

std::uint16_t plf_Htons(std::uint16_t value);
std::uint16_t plf_Ntohs(std::uint16_t value);
