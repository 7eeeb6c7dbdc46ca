#pragma once

#include "hivemesh/transport/kernel/tz_unknown.h"

#include <cstdint>

// The kernel's class factory: a table from class id to a constructor, filled at run time by the modules
// that own the classes, so that the kernel never includes the classes built on top of it.
//
// Registration is an explicit call, made by the owning module when it starts and before anything creates
// its objects (for example the transport registers its timer, mutex, socket, context and layer classes
// from one registration function that the library thread calls first). Registration from static
// initialisers is not used on purpose: the linker drops an object file of a static library that nothing
// references, and its registration with it.
//
//     tzRegisterClass<cpCTimer>(CLSID_cpCTimer);
//     tzRegisterClass<nwCAgentLayer, tzIAgentLayer>(CLSID_nwCAgentLayer);  // held as its public interface
//
// Registering again with the same constructor is harmless (a library started a second time registers
// again); an id already bound to another constructor, IID_nwIQoSNetStack (an interface id, never a class)
// and a null constructor are refused. The table is guarded by a lock, so registration and creation may run
// on different threads.

// Makes a new object with a count of 0 and returns the pointer a holder keeps for it.
using tzCreateFunction = tzIUnknown* (*)();

// Binds a class id to its constructor; false when refused (see above).
bool tzRegisterClass(std::uint32_t classId, tzCreateFunction create);

// Binds a class id to Class, whose holders receive the object as HeldAs (the class itself, or for a
// protocol layer its public interface).
template <class Class, class HeldAs = Class> bool tzRegisterClass(std::uint32_t classId) {
    return tzRegisterClass(classId, []() -> tzIUnknown* { return static_cast<HeldAs*>(new Class()); });
}

// A new object of the class registered for the id, not yet counted; null for an id without a class.
// tzSmartPtr::CreateInstance is the way in for everything else.
tzIUnknown* tzCreateObject(std::uint32_t classId);
