#include "hivemesh/transport/kernel/tz_class_factory.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"

#include <mutex>
#include <unordered_map>

namespace {

struct ClassTable {
    std::mutex lock;
    std::unordered_map<std::uint32_t, tzCreateFunction> constructors;
};

ClassTable& classTable() {
    static ClassTable table;
    return table;
}

} // namespace

bool tzRegisterClass(std::uint32_t classId, tzCreateFunction create) {
    if (create == nullptr || classId == IID_nwIQoSNetStack) {
        return false;
    }
    ClassTable& table = classTable();
    const std::lock_guard<std::mutex> guard(table.lock);
    const auto [entry, inserted] = table.constructors.emplace(classId, create);
    return inserted || entry->second == create;
}

tzIUnknown* tzCreateObject(std::uint32_t classId) {
    tzCreateFunction create = nullptr;
    {
        ClassTable& table = classTable();
        const std::lock_guard<std::mutex> guard(table.lock);
        const auto entry = table.constructors.find(classId);
        if (entry == table.constructors.end()) {
            return nullptr;
        }
        create = entry->second;
    }
    // Constructed outside the lock: a constructor may create kernel objects of its own.
    return create();
}
