#pragma once

// Registers the network layer's kernel classes (the stream dispatcher and the protocol layers) with the
// class factory, so that connections can make them by class id. Called on the library thread next to
// plf_RegisterTransportClasses, before anything is connected; calling it again is harmless. False when a
// class id is already bound to another class.
bool nw_RegisterNetClasses();
