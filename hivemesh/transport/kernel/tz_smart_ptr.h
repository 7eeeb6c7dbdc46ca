#pragma once

#include "hivemesh/transport/kernel/tz_unknown.h"

#include <cstddef>
#include <cstdint>

// A holder of at most one tzIUnknown reference. Each copy holds a reference of its own; destruction
// releases it. Holders are passed by value freely, but one holder is not safe to use from two threads.
//
// The holder is used like a plain pointer: call through it (holder->Release()), compare it with null, and
// reach the concrete class or interface that its class id stands for with As<T>().
class tzSmartPtr {
public:
    tzSmartPtr() = default;

    // Takes a reference of its own on an object the caller already reaches (null holds nothing).
    explicit tzSmartPtr(tzIUnknown* object);

    tzSmartPtr(const tzSmartPtr& other);
    virtual ~tzSmartPtr();

    // Assigning the object already held changes nothing; otherwise the old object is released first.
    tzSmartPtr& operator=(const tzSmartPtr& other);
    tzSmartPtr& operator=(std::nullptr_t);

    // Releases what was held, then makes a new object of the class registered for the id and holds its
    // first reference. An id without a class (IID_nwIQoSNetStack included) answers false and leaves the
    // holder empty. Running out of memory is not a result: the allocator's exception propagates.
    bool CreateInstance(std::uint32_t classId);

    tzIUnknown* Get() const { return m_object; }
    tzIUnknown* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(std::nullptr_t) const { return m_object == nullptr; }
    bool operator==(const tzSmartPtr& other) const { return m_object == other.m_object; }

    // The held object as the type its class id gives it (the class, or a layer's public interface).
    template <class T> T* As() const { return static_cast<T*>(m_object); }

private:
    tzIUnknown* m_object = nullptr;
};

// Whether the held object is a protocol layer: true when its QueryInterface for IID_nwIQoSNetStack
// answers without the failure bit; false for an empty holder or a failed query.
bool tzIsNetStackLayer(const tzSmartPtr& holder);
