#pragma once

#include "hivemesh/transport/kernel/tz_unknown.h"

#include <atomic>
#include <cstdint>

// Reference counting for a concrete kernel class: derive from tzCObject<Interfaces...> and implement the
// interfaces' own operations.
//
//     class cpCTimer : public tzCObject<tzIUnknown> { ... };
//     class nwCAgentLayer : public tzCObject<nwCApplicationStack, tzIAgentLayer> { ... };
//
// The count is atomic, because kernel objects are created and released on the library thread and, for
// some, on worker threads too. It is 0 after construction; the holder that creates the object adds the
// first reference. AddRef and Release here override those of every listed interface, so a class with two
// tzIUnknown bases (a protocol layer: its layer base and its public interface) keeps one shared count
// whichever interface the caller holds. Such a class also overrides QueryInterface itself, for the same
// reason: both of its bases must give the same answer.
template <class... Interfaces> class tzCObject : public Interfaces... {
public:
    tzResult AddRef() override {
        m_refCount.fetch_add(1, std::memory_order_relaxed);
        return TZ_S_OK;
    }

    tzResult Release() override {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
        return TZ_S_OK;
    }

    tzCObject(const tzCObject&) = delete;
    tzCObject& operator=(const tzCObject&) = delete;

protected:
    tzCObject() = default;
    ~tzCObject() override = default;

private:
    std::atomic<std::uint32_t> m_refCount{0};
};
