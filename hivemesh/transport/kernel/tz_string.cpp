/*
 * Keeps text of up to 3 bytes in the inline array and longer text in a heap block sized for it.
 * m_length records which of the two is in use. Assign and Append do all the copying; the
 * constructors and operators only pick a mode. Both guard against a source that lies inside the
 * string's own storage: Assign copies it out first, and Append copies both parts before it swaps
 * the block. The query methods read through GetBuffer, so they see whichever storage is current.
 */
#include "hivemesh/transport/kernel/tz_string.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

tzCString::tzCString(const char* text) {
    Assign(text, ASSIGN_TEXT);
}

// No terminator is written because the zero-initialised inline array already ends in NUL; a NUL
// argument leaves the length at 0.
tzCString::tzCString(char c) {
    m_inline[0] = c;
    m_length = c == '\0' ? 0 : 1;
}

tzCString::tzCString(const tzCString& other) {
    // A short source is copied as its whole inline array, terminator included. A long one gets a
    // block of its own, so the two strings never share storage.
    if (other.m_length <= INLINE_CAPACITY) {
        std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
        m_length = other.m_length;
    } else {
        Assign(other.GetBuffer(), ASSIGN_COUNTED, other.m_length);
    }
}

// The text is measured again with strlen; self-assignment is caught by Assign's own-storage check.
tzCString& tzCString::operator=(const tzCString& other) {
    Assign(other.GetBuffer(), ASSIGN_TEXT);
    return *this;
}

tzCString& tzCString::operator=(const char* text) {
    Assign(text, ASSIGN_TEXT);
    return *this;
}

tzCString& tzCString::operator+=(const tzCString& other) {
    Append(other.GetBuffer(), APPEND_TEXT);
    return *this;
}

tzCString& tzCString::operator+=(const char* text) {
    Append(text, APPEND_TEXT);
    return *this;
}

void tzCString::Assign(const char* source, std::uint32_t mode, std::uint32_t count) {
    // A counted source whose first byte is NUL also empties the string, whatever count says.
    if (source == nullptr || source[0] == '\0' || (mode != ASSIGN_TEXT && mode != ASSIGN_COUNTED)) {
        Clear();
        return;
    }
    const std::size_t length = mode == ASSIGN_TEXT ? std::strlen(source) : count;
    // strlen can return more than m_length can hold; such a text empties the string rather than
    // being cut.
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        Clear();
        return;
    }
    // The recursive call passes the std::string's bytes, which lie outside this object, so it
    // recurses only once.
    if (IsInOwnStorage(source)) {
        // Assigning (part of) our own text: reusing or freeing the storage would destroy the source.
        const std::string copy(source, length);
        Assign(copy.data(), ASSIGN_COUNTED, static_cast<std::uint32_t>(length));
        return;
    }

    // Short text goes inline and frees any block. Long text reuses the block when it is no longer
    // than the current text: 10 bytes over a 20-byte text write 11 bytes into the 21-byte block.
    // Otherwise a fresh zeroed block, which already holds the terminator, replaces the old one.
    if (length <= INLINE_CAPACITY) {
        FreeBuffer();
        // Zeroing first supplies the terminator and clears bytes left over from a longer earlier
        // text.
        std::memset(m_inline, 0, sizeof(m_inline));
        std::memcpy(m_inline, source, length);
    } else if (m_block && length <= m_length) {
        std::memset(m_block.get(), 0, length + 1);
        std::memcpy(m_block.get(), source, length);
    } else {
        auto block = std::make_unique<char[]>(length + 1);
        std::memcpy(block.get(), source, length);
        m_block = std::move(block);
    }
    // The length is stored last because the reuse test above compares against the old length.
    m_length = static_cast<std::uint32_t>(length);
}

void tzCString::Append(const char* source, std::uint32_t mode, std::uint32_t count) {
    // Unlike Assign, a rejected source leaves the string as it was.
    if (source == nullptr || (mode != APPEND_TEXT && mode != APPEND_COUNTED)) {
        return;
    }
    const std::size_t added = mode == APPEND_TEXT ? std::strlen(source) : count;
    // The sum is taken in size_t so the check below sees an overflow before narrowing. Appending
    // nothing returns early.
    const std::size_t length = m_length + added;
    if (added == 0 || length > std::numeric_limits<std::uint32_t>::max()) {
        return;
    }

    // Example: "ab" plus "c" gives length 3, which stays inline with its terminator at index 3.
    if (length <= INLINE_CAPACITY) {
        // memmove: the source may be our own inline bytes.
        std::memmove(m_inline + m_length, source, added);
        m_inline[length] = '\0';
    } else {
        // With nothrow, a failed allocation returns with the old text intact; the
        // value-initialised block supplies the terminator.
        std::unique_ptr<char[]> block(new (std::nothrow) char[length + 1]());
        if (!block) {
            return;
        }
        // Both parts are copied before the old block goes, so appending our own text is safe.
        std::memcpy(block.get(), GetBuffer(), m_length);
        std::memcpy(block.get() + m_length, source, added);
        m_block = std::move(block);
        std::memset(m_inline, 0, sizeof(m_inline));
    }
    m_length = static_cast<std::uint32_t>(length);
}

// Example: on "hello", Mid(1, 10) takes min(10, 4) = 4 bytes from index 1 and gives "ello"; a
// start equal to the length gives the empty string.
tzCString tzCString::Mid(std::uint32_t start, std::uint32_t count) const {
    tzCString result;
    if (count > MAX_MID_COUNT || start > m_length) {
        return result;
    }
    const char* from = GetBuffer() + start;
    const std::size_t taken = strnlen(from, std::min(count, m_length - start));
    result.Append(from, APPEND_COUNTED, static_cast<std::uint32_t>(taken));
    return result;
}

std::int32_t tzCString::Find(const tzCString& other) const {
    // strstr runs over both NUL-terminated buffers, and the offset is narrowed to int32.
    const char* found = std::strstr(GetBuffer(), other.GetBuffer());
    return found == nullptr ? -1 : static_cast<std::int32_t>(found - GetBuffer());
}

void tzCString::MakeLower() {
    // Works on the storage in place, because GetBuffer only hands out const text.
    char* text = m_block ? m_block.get() : m_inline;
    for (std::uint32_t i = 0; i < m_length; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') {
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
    }
}

std::int32_t tzCString::Compare(const tzCString& other) const {
    return std::strcmp(GetBuffer(), other.GetBuffer());
}

void tzCString::Clear() {
    FreeBuffer();
    m_length = 0;
    std::memset(m_inline, 0, sizeof(m_inline));
}

bool tzCString::IsInOwnStorage(const char* p) const {
    // std::less gives a total order even for pointers into unrelated arrays, where the plain
    // operator would not.
    const auto within = [p](const char* begin, std::size_t size) {
        return std::less_equal<const char*>()(begin, p) && std::less<const char*>()(p, begin + size);
    };
    return within(m_inline, sizeof(m_inline)) ||
           (m_block && within(m_block.get(), std::size_t{m_length} + 1));
}

void tzCString::FreeBuffer() {
    m_block.reset();
}
