/*
 * Stores the pieces of a split text as separate NUL-terminated heap copies and hands them out one
 * by one through a read cursor, which Split and RemoveAll reset.
 */
#include "hivemesh/transport/kernel/tz_string_list.h"

#include <cstring>

void tzCStringList::RemoveAll() {
    m_readIndex = 0;
    m_texts.clear();
}

void tzCStringList::Split(const char* text, char delimiter) {
    RemoveAll();
    if (text == nullptr) {
        return;
    }
    const char* token = text;
    // A single scan up to the terminator: each delimiter or the end closes the token that began
    // after the previous delimiter. Example: "a,,b" with ',' gives "a" and "b".
    for (const char* p = text;; ++p) {
        if (*p == delimiter || *p == '\0') {
            const std::size_t length = static_cast<std::size_t>(p - token);
            if (length > 0) {
                // make_unique zeroes the block, so the copy is terminated.
                auto copy = std::make_unique<char[]>(length + 1);
                std::memcpy(copy.get(), token, length);
                m_texts.push_back(std::move(copy));
            }
            if (*p == '\0') {
                return;
            }
            token = p + 1;
        }
    }
}

const char* tzCStringList::GetNext() {
    // The index advances even past the end, so each later call also answers null.
    const std::uint32_t index = m_readIndex++;
    return index < m_texts.size() ? m_texts[index].get() : nullptr;
}
