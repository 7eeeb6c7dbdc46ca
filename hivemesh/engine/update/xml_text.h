#pragma once

#include <string>
#include <string_view>

// Entity handling of the XML reader. Element names are kept escaped and every name and value is unescaped
// when it is read, so a name reads back as the document wrote it and a value has its entities decoded.

// '&' not followed by '#' becomes "&amp;", '<' "&lt;", '>' "&gt;", '"' "&quot;", '\'' "&apos;"; everything
// else (also "&#") is copied.
std::string XmlEscape(std::string_view text);

// Replaces "&amp;", "&quot;", "&apos;", "&lt;" and "&gt;" by their characters. A numeric character
// reference ("&#" and decimal digits, or "&#x" / "&#X" and hexadecimal digits) is consumed together with
// the one character after its digits (normally the ';') and becomes the UTF-8 form of its code point, or
// '?' when the number is 0, a surrogate or beyond U+10FFFF. Any other '&' stays as it is.
std::string XmlUnescape(std::string_view text);
