/*
 * Keeps objects passed to DeferRelease in a deque, each with a due second. A cpCTimer started in
 * the constructor runs Collect every 3000 ms to drop the entries that are past due. The single
 * instance lives in process-lifetime storage: it is made on the first GetInstance and freed by
 * DestroyInstance. Shutdown stops the timer before it releases whatever is left.
 */
#include "hivemesh/transport/platform/tz_garbage_collector.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/plf_time.h"
#include "port/process_lifetime.h"

#include <memory>
#include <utility>

namespace {

constexpr std::uint32_t kCollectIntervalMs = 3000;
constexpr std::uint32_t kDeferSeconds = 3;

std::unique_ptr<tzCGarbageCollector>& instance() {
    static port::ProcessLifetime<std::unique_ptr<tzCGarbageCollector>> collector;
    return *collector;
}

} // namespace

tzCGarbageCollector* tzCGarbageCollector::GetInstance() {
    if (!instance()) {
        instance() = std::make_unique<tzCGarbageCollector>();
    }
    return instance().get();
}

void tzCGarbageCollector::DestroyInstance() {
    instance().reset();
}

tzCGarbageCollector::tzCGarbageCollector() {
    Init();
}

tzCGarbageCollector::~tzCGarbageCollector() {
    Shutdown();
}

void tzCGarbageCollector::Init() {
    // If the timer cannot be created, nothing is collected until Shutdown.
    if (m_timer.CreateInstance(CLSID_cpCTimer)) {
        m_timer.As<cpCTimer>()->Start(kCollectIntervalMs, &tzCGarbageCollector::Collect, this,
                                      CP_TIMER_TAG_GARBAGE_COLLECTOR, tzSmartPtr());
    }
}

void tzCGarbageCollector::Shutdown() {
    if (m_timer) {
        m_timer.As<cpCTimer>()->Stop();
        m_timer = nullptr;
    }
    // Released outside the list: a destructor that runs here may defer another object.
    while (!m_entries.empty()) {
        // Repeats because destructors run by clear() may add new entries to m_entries.
        std::deque<Entry> released = std::exchange(m_entries, {});
        released.clear();
    }
}

void tzCGarbageCollector::DeferRelease(tzSmartPtr object) {
    if (!object) {
        return;
    }
    // An object deferred at second 100 is due at 103. Collect needs now > due, so the object is
    // released at the first collection at second 104 or later.
    m_entries.push_back(Entry{std::move(object), plf_GetTime() + kDeferSeconds});
}

void tzCGarbageCollector::Collect(void* collector) {
    auto& entries = static_cast<tzCGarbageCollector*>(collector)->m_entries;
    const std::uint32_t now = plf_GetTime();
    // Only the front is checked, and the loop stops at the first entry not yet due, relying on
    // entries being appended in due order.
    while (!entries.empty() && now > entries.front().dueSeconds) {
        // Taken out before it is released, for the same reason as in Shutdown.
        const Entry released = std::move(entries.front());
        entries.pop_front();
    }
}
