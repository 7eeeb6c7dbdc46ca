/*
 * Converts between the manifest's written form and its decoded text. XmlEscape turns markup
 * characters into entities but leaves "&#" as it is. XmlUnescape reverses the five named entities
 * and hands numeric references to DecodeNumericReference, which appends the code point through
 * port::appendUtf8.
 */
#include "hivemesh/engine/update/xml_text.h"

#include "port/utf8.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kNoCharacter = 0x110000; // beyond every code point

bool IsDecimal(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (IsDecimal(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The numeric character reference at `text[at]` ("&#..."): appends its character and gives the length it
// consumes, or 0 when no digits follow.
std::size_t DecodeNumericReference(std::string_view text, std::size_t at, std::string& out) {
    // Skips the "&#" that the caller has already matched.
    std::size_t position = at + 2;
    const bool hex = position < text.size() && (text[position] == 'x' || text[position] == 'X');
    if (hex)
        ++position;
    const std::size_t digitsStart = position;
    std::uint32_t codePoint = 0;
    // For "&#x41;" the hex digits 4 and 1 give 4 * 16 + 1 = 65, and the loop stops at the ';'.
    for (; position < text.size(); ++position) {
        const int digit =
            hex ? HexValue(text[position]) : (IsDecimal(text[position]) ? text[position] - '0' : -1);
        if (digit < 0)
            break;
        // Saturate instead of overflowing: a number this large names no character anyway.
        codePoint = codePoint >= kNoCharacter
                        ? kNoCharacter
                        : codePoint * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // With no digits ("&#;" or "&#x;") nothing is consumed, so XmlUnescape keeps the '&' and
    // copies the rest as plain text.
    if (position == digitsStart)
        return 0;
    // 0 names no character either.
    port::appendUtf8(out, codePoint == 0 ? kNoCharacter : codePoint);
    // The step is taken whatever that character is: "&#65;" consumes 5 characters, and "&#65a"
    // consumes the 'a' just the same.
    if (position < text.size())
        ++position; // the character after the digits
    return position - at;
}

} // namespace

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '&':
            // A '&' before '#' is kept, so a numeric reference in a name survives the escape and
            // is decoded later by XmlUnescape.
            out += i + 1 < text.size() && text[i + 1] == '#' ? "&" : "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += text[i];
        }
    }
    return out;
}

std::string XmlUnescape(std::string_view text) {
    static constexpr struct {
        std::string_view entity;
        char character;
    } kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};

    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        std::size_t consumed = 0;
        // Named entities are tried first, then a "&#" reference; if both fail, the '&' is copied
        // alone, so "a&x" stays "a&x".
        for (const auto& entry : kEntities) {
            if (text.substr(i, entry.entity.size()) == entry.entity) {
                out += entry.character;
                consumed = entry.entity.size();
                break;
            }
        }
        if (consumed == 0 && text.substr(i, 2) == "&#")
            consumed = DecodeNumericReference(text, i, out);
        if (consumed == 0) {
            out += '&';
            consumed = 1;
        }
        // `consumed` is at least 1 here, so the loop always advances.
        i += consumed;
    }
    return out;
}
