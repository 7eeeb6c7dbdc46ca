/*
 * Binds the four transport kernel classes to their class ids. cpCQoSContext is registered together
 * with its interface, tzIQoSContext.
 */
#include "hivemesh/transport/platform/plf_transport_classes.h"

#include "hivemesh/transport/kernel/tz_class_factory.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos_context.h"
#include "hivemesh/transport/platform/cp_socket.h"
#include "hivemesh/transport/platform/cp_timer.h"

bool plf_RegisterTransportClasses() {
    bool registered = true;
    // The &= does not short-circuit, so every class is tried, and the result is false if any one
    // of them failed.
    registered &= tzRegisterClass<cpCTimer>(CLSID_cpCTimer);
    registered &= tzRegisterClass<cpCMutex>(CLSID_cpCMutex);
    registered &= tzRegisterClass<cpCSocket>(CLSID_cpCSocket);
    registered &= tzRegisterClass<cpCQoSContext, tzIQoSContext>(CLSID_cpCQoSContext);
    return registered;
}
