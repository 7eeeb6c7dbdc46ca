#pragma once

#include "port/thread_annotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// The locks of our own code, as the thread-safety analysis sees them (port/thread_annotations.h): a
// standard mutex with annotations, and a guard that holds it for a scope. Like the standard ones, except
// that the analysis knows which lock a guard holds and checks every GUARDED_BY field against it.

namespace port {

// A lock over a standard one. Mutex is plain: taking it again on the thread that holds it is a fault (the
// thread waits for itself). RecursiveMutex may be taken again by the thread that holds it; it is used only
// where the design asks for one (see hivemesh/engine/lock_order.md), since the analysis cannot see such a
// second hold.
template <class Standard> class CAPABILITY("mutex") BasicMutex {
public:
    BasicMutex() = default;
    BasicMutex(const BasicMutex&) = delete;
    BasicMutex& operator=(const BasicMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class MutexLock;
    Standard m_mutex;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a Mutex from construction to destruction; waits on a condition variable give it up meanwhile, as
// std::condition_variable does with its std::unique_lock.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Waits for a notification of `condition`. A wait may also end without one: callers check their
    // condition in a loop.
    void wait(std::condition_variable& condition) { condition.wait(m_lock); }
    // The same, giving up at `deadline` (std::cv_status::timeout).
    std::cv_status waitUntil(std::condition_variable& condition,
                             std::chrono::steady_clock::time_point deadline) {
        return condition.wait_until(m_lock, deadline);
    }

private:
    std::unique_lock<std::mutex> m_lock;
};

// Holds a RecursiveMutex from construction to destruction.
class SCOPED_CAPABILITY RecursiveMutexLock {
public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~RecursiveMutexLock() RELEASE() { m_mutex.unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

private:
    RecursiveMutex& m_mutex;
};

} // namespace port
