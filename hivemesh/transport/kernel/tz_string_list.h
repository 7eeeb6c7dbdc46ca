#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// A list of text copies that the list owns, read in order through GetNext. Split fills it from one text
// cut at a delimiter character (mirror URL lists, for example).
class tzCStringList {
public:
    tzCStringList() = default;
    tzCStringList(const tzCStringList&) = delete;
    tzCStringList& operator=(const tzCStringList&) = delete;

    // Frees every text and sets the read index back to the first.
    void RemoveAll();

    // Replaces the contents with the maximal runs of characters other than the delimiter, in order.
    // Empty runs (a leading or trailing delimiter, two in a row) give nothing; a null or empty text
    // gives an empty list.
    void Split(const char* text, char delimiter);

    // The text at the read index, or null past the end; the read index then moves on by one.
    const char* GetNext();

    std::uint32_t GetCount() const { return static_cast<std::uint32_t>(m_texts.size()); }

private:
    std::vector<std::unique_ptr<char[]>> m_texts;
    std::uint32_t m_readIndex = 0;
};
