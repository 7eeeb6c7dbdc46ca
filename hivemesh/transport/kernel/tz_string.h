#pragma once

#include <cstdint>
#include <memory>

// The transport's 8-bit string (UTF-8 here). Texts of up to 3 characters live inside the object; longer
// ones in a heap block of their own. The text is always NUL-terminated; embedded NUL bytes are not
// supported, since most operations take their input as NUL-terminated text.
class tzCString {
public:
    // Modes of Assign and Append.
    static constexpr std::uint32_t ASSIGN_TEXT = 1;    // NUL-terminated source
    static constexpr std::uint32_t ASSIGN_COUNTED = 2; // exactly count bytes
    static constexpr std::uint32_t APPEND_TEXT = 3;    // NUL-terminated source
    static constexpr std::uint32_t APPEND_COUNTED = 4; // exactly count bytes

    // Mid refuses counts above this (1 MiB) with the empty string.
    static constexpr std::uint32_t MAX_MID_COUNT = 0x100000;

    tzCString() = default;
    tzCString(const char* text);
    explicit tzCString(char c); // length 1, or empty for NUL
    tzCString(const tzCString& other);
    virtual ~tzCString() = default;

    tzCString& operator=(const tzCString& other);
    tzCString& operator=(const char* text);
    tzCString& operator+=(const tzCString& other);
    tzCString& operator+=(const char* text);

    // A null source, a source that begins with NUL, or a mode other than ASSIGN_TEXT / ASSIGN_COUNTED
    // empties the string. A heap block is reused when the new text is no longer than the current one.
    void Assign(const char* source, std::uint32_t mode, std::uint32_t count = 0);

    // A null source or a mode other than APPEND_TEXT / APPEND_COUNTED appends nothing. When the larger
    // block cannot be had, the string keeps its old text.
    void Append(const char* source, std::uint32_t mode, std::uint32_t count = 0);

    const char* GetBuffer() const { return m_block ? m_block.get() : m_inline; }
    std::uint32_t GetLength() const { return m_length; }

    // At most count bytes from start, up to the first NUL; empty for a count above MAX_MID_COUNT or a
    // start beyond the length.
    tzCString Mid(std::uint32_t start, std::uint32_t count) const;

    // Index of the first occurrence of other's text, -1 when there is none; an empty text is found at 0.
    std::int32_t Find(const tzCString& other) const;

    // ASCII 'A' to 'Z' become lower case; every other byte stays.
    void MakeLower();

    // Byte-wise, case-sensitive: negative, 0 or positive.
    std::int32_t Compare(const tzCString& other) const;
    bool operator==(const tzCString& other) const { return Compare(other) == 0; }

    void Clear();

private:
    static constexpr std::uint32_t INLINE_CAPACITY = 3;

    bool IsInOwnStorage(const char* p) const;
    void FreeBuffer();

    std::uint32_t m_length = 0;
    char m_inline[INLINE_CAPACITY + 1] = {};
    std::unique_ptr<char[]> m_block; // set exactly while the length is above INLINE_CAPACITY
};
