/*
 * Binds each network class to its class id in the class factory and reports whether every binding
 * took.
 */
#include "hivemesh/transport/net/nw_net_classes.h"

#include "hivemesh/transport/kernel/tz_class_factory.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_agent_layer.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "hivemesh/transport/net/nw_http_client_ex_layer.h"
#include "hivemesh/transport/net/nw_http_downloader.h"
#include "hivemesh/transport/net/nw_secure_socket_client_layer.h"
#include "hivemesh/transport/net/nw_stream_dispatcher.h"

bool nw_RegisterNetClasses() {
    // `&=` does not short-circuit, so a failed binding still lets the later classes register; the
    // result is false if any one of them failed.
    bool registered = true;
    registered &= tzRegisterClass<nwCStreamDispatcher>(CLSID_nwCStreamDispatcher);
    registered &= tzRegisterClass<nwCAgentLayer, tzIAgentLayer>(CLSID_nwCAgentLayer);
    registered &= tzRegisterClass<nwCHttpClientExLayer, tzIHttpClientExLayer>(CLSID_nwCHttpClientExLayer);
    registered &= tzRegisterClass<nwCSecureSocketClientLayer, tzISecureSocketClientLayer>(
        CLSID_nwCSecureSocketClientLayer);
    registered &= tzRegisterClass<nwCHTTPDownloader, tzIHTTPDownloader>(CLSID_nwCHTTPDownloader);
    registered &=
        tzRegisterClass<nwCCDNLocalClientLayer, tzICDNLocalClientLayer>(CLSID_nwCCDNLocalClientLayer);
    return registered;
}
