/*
 * Wraps one plfSocket record pointer, filled by Create, and forwards each call to the matching
 * plf_Socket_ function. Close and the destructor both close the record. Close also empties the
 * pointer, so the destructor closes nothing afterwards and the checked calls answer
 * PLF_E_NOSOCKETRECORD. Accept hands its new record to the caller instead of keeping it.
 */
#include "hivemesh/transport/platform/cp_socket.h"

cpCSocket::~cpCSocket() {
    if (m_pSocket) {
        plf_Socket_Close(m_pSocket);
    }
}

tzResult cpCSocket::Create(std::uint32_t kind) {
    return plf_Socket_Create(&m_pSocket, kind);
}

tzResult cpCSocket::Connect(const cpAddress& address) {
    return m_pSocket ? plf_Socket_Connect(m_pSocket, address) : PLF_E_NOSOCKETRECORD;
}

tzResult cpCSocket::Close() {
    plf_Socket_Close(m_pSocket);
    m_pSocket = nullptr;
    return PLF_S_OK;
}

tzResult cpCSocket::Send(const void* data, std::uint32_t length, std::uint32_t* sent) {
    return m_pSocket ? plf_Socket_Send(m_pSocket, data, length, sent) : PLF_E_NOSOCKETRECORD;
}

tzResult cpCSocket::Receive(void* buffer, std::uint32_t length, std::uint32_t* received) {
    return m_pSocket ? plf_Socket_Recv(m_pSocket, buffer, length, received) : PLF_E_NOSOCKETRECORD;
}

tzResult cpCSocket::Reserved() {
    return PLF_S_OK;
}

tzResult cpCSocket::Bind(const cpAddress& address) {
    return m_pSocket ? plf_Socket_Bind(m_pSocket, address) : PLF_E_NOSOCKETRECORD;
}

tzResult cpCSocket::Listen() {
    return m_pSocket ? plf_Socket_Listen(m_pSocket) : PLF_E_NOSOCKETRECORD;
}

tzResult cpCSocket::Accept(plfSocket** accepted, cpAddress* peer) {
    *accepted = nullptr;
    if (!m_pSocket) {
        return PLF_E_NOSOCKETRECORD;
    }
    // The record for the accepted connection is allocated before the accept. A failed accept
    // closes it again, so the caller gets either a working record or null.
    plf_Socket_Alloc(accepted);
    const tzResult result = plf_Socket_Accept(m_pSocket, peer, *accepted);
    if (tzFailed(result)) {
        plf_Socket_Close(*accepted);
        *accepted = nullptr;
    }
    return result;
}

tzResult cpCSocket::SendTo(const void* data, std::uint32_t length, const cpAddress& to, std::uint32_t* sent) {
    return plf_Socket_SendTo(m_pSocket, data, length, to, sent);
}

tzResult cpCSocket::SetOption(std::uint32_t option) {
    return m_pSocket ? plf_Socket_SetOption(m_pSocket, option) : PLF_E_NOSOCKETRECORD;
}

tzResult cpCSocket::RecvFrom(void* buffer, std::uint32_t length, cpAddress* from, std::uint32_t* received) {
    return plf_Socket_RecvFrom(m_pSocket, buffer, length, from, received);
}
