#include "hivemesh/transport/net/nw_net_classes.h"

#include "hivemesh/transport/kernel/tz_class_factory.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_agent_layer.h"
#include "hivemesh/transport/net/nw_secure_socket_client_layer.h"
#include "hivemesh/transport/net/nw_stream_dispatcher.h"

bool nw_RegisterNetClasses() {
    bool registered = true;
    registered &= tzRegisterClass<nwCStreamDispatcher>(CLSID_nwCStreamDispatcher);
    registered &= tzRegisterClass<nwCAgentLayer, tzIAgentLayer>(CLSID_nwCAgentLayer);
    registered &= tzRegisterClass<nwCSecureSocketClientLayer, tzISecureSocketClientLayer>(
        CLSID_nwCSecureSocketClientLayer);
    return registered;
}
