#pragma once

#include <new>
#include <utility>

// Objects that live until the process ends: the process-wide state that a library thread can reach (the
// registries of port/, the library's settings and caches, its log). Such an object is made on its first
// use, by whichever thread comes first, and is never destroyed, so no order of exit handlers and static
// destructors can take it from a thread that still runs (see the exit hook in app/hivemesh_api.cpp).
//
// Declared as a function-local static:
//
//     Registry& registry() {
//         static port::ProcessLifetime<Registry> instance;
//         return *instance;
//     }
//
// The object lies in the static storage itself, not on the heap: what it owns stays reachable to the leak
// checker, and ProcessLifetime's own destructor is trivial, so the compiler registers no destructor to run
// at exit.

namespace port {

template <class T> class ProcessLifetime {
public:
    template <class... Arguments> explicit ProcessLifetime(Arguments&&... arguments) {
        new (m_storage) T(std::forward<Arguments>(arguments)...);
    }
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;
    ~ProcessLifetime() = default; // the object is never destroyed

    T& operator*() { return *get(); }
    T* operator->() { return get(); }

private:
    T* get() { return std::launder(reinterpret_cast<T*>(m_storage)); }

    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace port
