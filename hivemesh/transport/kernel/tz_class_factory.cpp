/*
 * Keeps one table from class id to constructor behind a mutex. tzRegisterClass adds entries under
 * the lock. tzCreateObject copies the constructor out under the lock and calls it after the lock
 * is released.
 */
#include "hivemesh/transport/kernel/tz_class_factory.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "port/mutex.h"
#include "port/process_lifetime.h"

#include <unordered_map>

namespace {

struct ClassTable {
    port::Mutex lock;
    std::unordered_map<std::uint32_t, tzCreateFunction> constructors GUARDED_BY(lock);
};

ClassTable& classTable() {
    // A function-local static is built on its first use, and C++ makes that first construction
    // thread-safe.
    static port::ProcessLifetime<ClassTable> table;
    return *table;
}

} // namespace

bool tzRegisterClass(std::uint32_t classId, tzCreateFunction create) {
    if (create == nullptr || classId == IID_nwIQoSNetStack) {
        return false;
    }
    ClassTable& table = classTable();
    const port::MutexLock guard(table.lock);
    // emplace never replaces an entry: registering a bound id again keeps the first constructor
    // and succeeds only when it is the same one.
    const auto [entry, inserted] = table.constructors.emplace(classId, create);
    return inserted || entry->second == create;
}

tzIUnknown* tzCreateObject(std::uint32_t classId) {
    tzCreateFunction create = nullptr;
    {
        ClassTable& table = classTable();
        const port::MutexLock guard(table.lock);
        const auto entry = table.constructors.find(classId);
        if (entry == table.constructors.end()) {
            return nullptr;
        }
        create = entry->second;
    }
    // Constructed outside the lock: a constructor may create kernel objects of its own.
    return create();
}
