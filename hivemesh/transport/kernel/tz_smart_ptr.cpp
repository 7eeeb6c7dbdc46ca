#include "hivemesh/transport/kernel/tz_smart_ptr.h"

#include "hivemesh/transport/kernel/tz_class_factory.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"

tzSmartPtr::tzSmartPtr(tzIUnknown* object) : m_object(object) {
    if (m_object != nullptr) {
        m_object->AddRef();
    }
}

tzSmartPtr::tzSmartPtr(const tzSmartPtr& other) : tzSmartPtr(other.m_object) {}

tzSmartPtr::~tzSmartPtr() {
    if (m_object != nullptr) {
        m_object->Release();
    }
}

tzSmartPtr& tzSmartPtr::operator=(const tzSmartPtr& other) {
    if (m_object == other.m_object) {
        return *this;
    }
    // The new reference is taken before the old one goes: releasing the old object may destroy the
    // holder we copy from, or the last other reference to the new object.
    tzIUnknown* released = m_object;
    m_object = other.m_object;
    if (m_object != nullptr) {
        m_object->AddRef();
    }
    if (released != nullptr) {
        released->Release();
    }
    return *this;
}

tzSmartPtr& tzSmartPtr::operator=(std::nullptr_t) {
    tzIUnknown* released = m_object;
    m_object = nullptr;
    if (released != nullptr) {
        released->Release();
    }
    return *this;
}

bool tzSmartPtr::CreateInstance(std::uint32_t classId) {
    *this = nullptr;
    m_object = tzCreateObject(classId);
    if (m_object == nullptr) {
        return false;
    }
    m_object->AddRef();
    return true;
}

bool tzIsNetStackLayer(const tzSmartPtr& holder) {
    if (!holder) {
        return false;
    }
    void* stack = nullptr;
    return !tzFailed(holder->QueryInterface(IID_nwIQoSNetStack, &stack));
}
