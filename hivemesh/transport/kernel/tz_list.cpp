/*
 * Wraps a deque of raw pointers; every read or removal checks first and answers null on a miss, so
 * a stored null reads the same as a miss.
 */
#include "hivemesh/transport/kernel/tz_list.h"

#include <algorithm>

void tzCList::AddTail(void* data) {
    m_entries.push_back(data);
}

void* tzCList::GetHead() const {
    return m_entries.empty() ? nullptr : m_entries.front();
}

void* tzCList::GetAt(std::int32_t index) const {
    // The sign is tested before the cast, so -1 cannot wrap to a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) {
        return nullptr;
    }
    return m_entries[static_cast<std::size_t>(index)];
}

void* tzCList::RemoveHead() {
    if (m_entries.empty()) {
        return nullptr;
    }
    void* data = m_entries.front();
    m_entries.pop_front();
    return data;
}

void* tzCList::Remove(void* data) {
    // Linear search from the head; when the pointer appears more than once, only the first entry
    // is taken out.
    const auto found = std::find(m_entries.begin(), m_entries.end(), data);
    if (found == m_entries.end()) {
        return nullptr;
    }
    m_entries.erase(found);
    return data;
}
