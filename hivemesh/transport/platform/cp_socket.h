#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/platform/plf_socket.h"

#include <cstdint>

// One socket record as a kernel object (class id CLSID_cpCSocket), for callers that create sockets by
// class id. Each operation forwards to the plf_Socket_ function of the same role (PLF_E_NOSOCKETRECORD
// before Create or after Close); the destructor closes a record that is still open.
class cpCSocket : public tzCObject<tzIUnknown> {
public:
    cpCSocket() = default;
    ~cpCSocket() override;

    virtual tzResult Create(std::uint32_t kind);
    virtual tzResult Connect(const cpAddress& address);
    // Closes and frees the record.
    virtual tzResult Close();
    virtual tzResult Send(const void* data, std::uint32_t length, std::uint32_t* sent);
    virtual tzResult Receive(void* buffer, std::uint32_t length, std::uint32_t* received);
    // Does nothing; answers PLF_S_OK.
    virtual tzResult Reserved();
    virtual tzResult Bind(const cpAddress& address);
    virtual tzResult Listen();
    // Accepts into a new record handed out through `accepted` (the caller owns it; null on failure).
    virtual tzResult Accept(plfSocket** accepted, cpAddress* peer);
    virtual tzResult SendTo(const void* data, std::uint32_t length, const cpAddress& to, std::uint32_t* sent);
    virtual tzResult SetOption(std::uint32_t option);
    virtual tzResult RecvFrom(void* buffer, std::uint32_t length, cpAddress* from, std::uint32_t* received);

    plfSocket* GetRecord() const { return m_pSocket; }

private:
    plfSocket* m_pSocket = nullptr;
};
