#pragma once

// Lock annotations for clang's thread-safety analysis (-Wthread-safety, which scripts/check-thread-safety
// runs over the tree): which lock guards a field, which lock a function needs or takes, and which lock
// comes after which. Under GCC they expand to nothing. The whole lock order, with the thread of every lock,
// is written in hivemesh/engine/lock_order.md; the annotations check what a compiler can see of it.
//
// - CAPABILITY(name): a class whose objects are locks (port::Mutex, the library mutex).
// - SCOPED_CAPABILITY: a class that holds a lock from its construction to its destruction (port::MutexLock).
// - GUARDED_BY(lock): a field read or written only with the lock held; PT_GUARDED_BY(lock): the same for
//   what a pointer field points to.
// - ACQUIRED_AFTER(lock...), ACQUIRED_BEFORE(lock...): on a lock, its place in the order.
// - REQUIRES(lock...): a function called with the lock held; EXCLUDES(lock...): called without it.
// - ACQUIRE(lock...), RELEASE(lock...), TRY_ACQUIRE(result, lock...): a function that takes or gives back
//   the lock (no argument: the object itself).
// - NO_THREAD_SAFETY_ANALYSIS: a function the analysis does not check; each use says why.

#if defined(__clang__)
#define HIVEMESH_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HIVEMESH_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) HIVEMESH_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY HIVEMESH_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) HIVEMESH_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) HIVEMESH_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ACQUIRED_AFTER(...) HIVEMESH_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) HIVEMESH_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) HIVEMESH_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) HIVEMESH_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) HIVEMESH_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HIVEMESH_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) HIVEMESH_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS HIVEMESH_THREAD_ANNOTATION(no_thread_safety_analysis)
