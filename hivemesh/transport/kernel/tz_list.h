#pragma once

#include <cstdint>
#include <deque>

// A list of untyped pointers in insertion order. The list never frees what its entries point to: every
// owner frees its data itself, before or after taking it out.
class tzCList {
public:
    tzCList() = default;
    tzCList(const tzCList&) = delete;
    tzCList& operator=(const tzCList&) = delete;

    void AddTail(void* data);

    std::uint32_t GetCount() const { return static_cast<std::uint32_t>(m_entries.size()); }

    // The first entry, or null when the list is empty.
    void* GetHead() const;

    // The entry at that position from the head (0), or null for a negative or too large index.
    void* GetAt(std::int32_t index) const;

    // Takes out the first entry and answers it; null when the list is empty.
    void* RemoveHead();

    // Takes out the first entry (from the head) that holds exactly this pointer and answers it; null, and
    // nothing changes, when no entry holds it.
    void* Remove(void* data);

    // Drops every entry, never the data.
    void RemoveAll() { m_entries.clear(); }

private:
    std::deque<void*> m_entries;
};
