#pragma once

#include <cstdint>

// What the agent client layer (nwCAgentLayer) tells its user, the result reporter. Called on the library
// thread with the library mutex held, or inside the user's own calls on the connection; `context` is the
// value the user gave with the listener.
class nwIAgentListener {
public:
    // The connection is up.
    virtual void OnAgentConnected(void* context) = 0;
    // The agent answered a report; `status` is the first byte of its answer.
    virtual void OnAgentResponse(void* context, std::uint8_t status) = 0;
    // The connection has closed.
    virtual void OnAgentClosed(void* context) = 0;
    // The connect failed or did not complete in time.
    virtual void OnAgentConnectTimeout(void* context) = 0;
    // Nothing arrived for the connection's idle limit.
    virtual void OnAgentReceiveTimeout(void* context) = 0;

protected:
    ~nwIAgentListener() = default;
};
