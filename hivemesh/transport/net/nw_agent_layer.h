#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_unknown.h"
#include "hivemesh/transport/net/nw_agent_listener.h"
#include "hivemesh/transport/net/nw_agent_report.h"
#include "hivemesh/transport/net/nw_application_stack.h"

#include <cstdint>

// The reporting agent's protocol, in frames of group NW_GROUP_AGENT.
inline constexpr std::uint16_t AGENT_REPORT = 154;        // sent: u32 count n, then n records of 298 bytes
inline constexpr std::uint16_t AGENT_REPORT_RESULT = 131; // received: u8 status, then bytes not read

// The public face of the agent client layer.
class tzIAgentLayer : public tzIUnknown {
public:
    // Stores the listener and the context handed back in every call; nulls detach. NW_S_OK.
    virtual tzResult SetListener(nwIAgentListener* listener, void* context) = 0;
    // Sends one AGENT_REPORT with every record of the report: a body of 4 + 298 x count bytes. A report
    // too large for one frame is not sent.
    virtual void SendReport(const nwAgentReport* report) = 0;
};

// The protocol layer through which the library reports per-file results to the reporting agent (class id
// CLSID_nwCAgentLayer, held as tzIAgentLayer). It is the only layer of its connection; it keeps no state
// of the protocol and holds no reference to its listener. Received results, connection changes and the
// connect and idle events reach the listener; every call is skipped while none is set. An agent result
// whose body has no status byte is dropped; any other frame closes the connection (no handler takes it).
//
// Threads: as every layer (nw_application_stack.h).
class nwCAgentLayer : public tzCObject<nwCApplicationStack, tzIAgentLayer> {
public:
    nwCAgentLayer();
    ~nwCAgentLayer() override = default;

    // IID_nwIQoSNetStack only, from either base.
    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override;

    tzResult SetListener(nwIAgentListener* listener, void* context) override;
    void SendReport(const nwAgentReport* report) override;

    bool OnConnected() override;
    void OnClose() override;
    bool OnConnectTimeout() override;
    bool OnIdleTimeout() override;

protected:
    void RegisterHandlers() override;

private:
    // Makes the listener call, when a listener is set.
    void Tell(void (nwIAgentListener::*call)(void*));
    static void OnReportResult(const std::uint8_t* body, std::uint32_t length, void* layer);

    nwIAgentListener* m_listener = nullptr;
    void* m_listenerContext = nullptr;
};
