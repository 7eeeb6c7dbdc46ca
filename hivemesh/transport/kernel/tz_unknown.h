#pragma once

#include "hivemesh/transport/kernel/tz_result.h"

#include <cstdint>

// The reference-counted base interface of every kernel object (timers, the mutex, sockets, connection
// contexts, dispatchers, protocol layers, the HTTP downloader).
//
// AddRef and Release answer TZ_S_OK, never the count; the Release that drops the last reference destroys
// the object through its virtual destructor. Concrete classes get their counting from tzCObject
// (tz_object.h) rather than writing it again.
class tzIUnknown {
public:
    virtual tzResult AddRef() = 0;
    virtual tzResult Release() = 0;

    // The base knows no interface: it answers TZ_E_NOINTERFACE for every id and leaves *out untouched.
    // A pointer handed out by an override carries no added reference.
    virtual tzResult QueryInterface(std::uint32_t interfaceId, void** out);

    virtual ~tzIUnknown() = default;

protected:
    tzIUnknown() = default;
    tzIUnknown(const tzIUnknown&) = default;
    tzIUnknown& operator=(const tzIUnknown&) = default;
};
