#pragma once

#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/engine_connection.h"

// Where the engine's reports go: the connection with that id, or nowhere once it is gone. Called on the
// engine's loop thread.
class ReportSink {
public:
    virtual void SendTo(EngineConnection::Id connection, const nwFrame& frame) = 0;

protected:
    ~ReportSink() = default;
};
