/*
 * Builds and queries the elements of the update manifest's parsed tree. The constructor splits a
 * start tag into a name, kept escaped through XmlEscape, and attributes kept as written. The
 * parser then grows the tree through AddChild and the Add* content calls; each content node
 * records how many child elements its owner had at that moment. The lookups unescape names through
 * XmlUnescape on every call, so they compare decoded forms: element names ignore ASCII case,
 * attribute names must match exactly.
 */
#include "hivemesh/engine/update/xml_element.h"

#include "hivemesh/engine/update/xml_text.h"

#include <cstring>

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool EndsName(char c) {
    return IsBlankOrTab(c) || c == '/' || c == '>' || c == '"';
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare like the original's multibyte lowercasing in a UTF-8 locale: ASCII letters ignore their
// case, every other byte compares as it is.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

std::string_view TrimLineSpace(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    // The length runs from the first to the last non-space character inclusive: for "  ab\n" first
    // is 2 and last is 3, giving "ab".
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace

std::string CXMLAttribute::GetName() const {
    return XmlUnescape(m_name);
}

std::string CXMLAttribute::GetValue() const {
    return XmlUnescape(m_value);
}

CXMLElement::CXMLElement(std::string_view startTag, const CXMLElement* parent) : m_parent(parent) {
    // Every leading '<' is skipped; a tag made only of '<' leaves an empty name and no attributes.
    std::size_t at = startTag.find_first_not_of('<');
    if (at == std::string_view::npos)
        at = startTag.size();
    const std::size_t nameStart = at;
    while (at < startTag.size() && !EndsName(startTag[at]))
        ++at;
    m_name = XmlEscape(startTag.substr(nameStart, at - nameStart));

    // For "<item id=\"7\"/>" the name ends at the blank (5). The loop skips it, finds '=' at 8,
    // steps over the quote at 9 and takes "7" up to the quote at 11, then stops on the '/' at 12.
    for (;;) {
        while (at < startTag.size() && IsBlankOrTab(startTag[at]))
            ++at;
        if (at >= startTag.size() || startTag[at] == '>' || startTag[at] == '/')
            break;
        // The name is everything from here to the '=', so a blank before '=' stays in the name and
        // FindAttribute will not match it.
        const std::size_t equals = startTag.find('=', at);
        if (equals == std::string_view::npos)
            break;
        std::size_t valueStart = equals + 1;
        // Without an opening quote the value still runs to the next '"' in the tag.
        if (valueStart < startTag.size() && startTag[valueStart] == '"')
            ++valueStart;
        const std::size_t valueEnd = startTag.find('"', valueStart);
        if (valueEnd == std::string_view::npos)
            break;
        // Name and value are stored as written; decoding waits for GetName and GetValue.
        m_attributes.emplace_back(std::string(startTag.substr(at, equals - at)),
                                  std::string(startTag.substr(valueStart, valueEnd - valueStart)), this);
        at = valueEnd + 1;
    }
}

std::string CXMLElement::GetName() const {
    return XmlUnescape(m_name);
}

const CXMLElement* CXMLElement::FindChild(const CXMLElement* element, const char* name) {
    if (element == nullptr || name == nullptr)
        return nullptr;
    const std::string_view wanted(name);
    // An over-long wanted name is refused before any child name is decoded.
    if (wanted.size() > kMaxNameLength)
        return nullptr;
    for (const auto& child : element->m_children) {
        // Each child's name is unescaped again on every comparison.
        if (EqualIgnoringCase(child->GetName(), wanted))
            return child.get();
    }
    return nullptr;
}

const CXMLAttribute* CXMLElement::FindAttribute(const CXMLElement* element, const char* name) {
    if (element == nullptr || name == nullptr)
        return nullptr;
    const std::string_view wanted(name);
    if (wanted.size() > kMaxAttributeNameLength)
        return nullptr;
    for (const CXMLAttribute& attribute : element->m_attributes) {
        const std::string decoded = attribute.GetName();
        // An attribute whose decoded name is empty never matches, so an empty `name` finds
        // nothing.
        if (!decoded.empty() && decoded == wanted)
            return &attribute;
    }
    return nullptr;
}

std::int32_t CXMLElement::GetAttributeValue(const CXMLElement* element, const char* name, char* out,
                                            std::size_t outSize) {
    const CXMLAttribute* attribute = FindAttribute(element, name);
    if (attribute == nullptr)
        return 0;
    const std::string value = attribute->GetValue();
    // The value needs its size plus one byte for the NUL: "abc" fits only when outSize is at least
    // 4, and an outSize of 0 always gives -1.
    if (out == nullptr || value.size() >= outSize)
        return -1;
    std::memcpy(out, value.c_str(), value.size() + 1);
    // An empty value also gives 0, but writes its NUL into `out`.
    return static_cast<std::int32_t>(value.size());
}

std::uint32_t CXMLElement::GetChildCount(const CXMLElement* element) {
    return element == nullptr ? 0 : static_cast<std::uint32_t>(element->m_children.size());
}

CXMLElement* CXMLElement::AddChild(std::unique_ptr<CXMLElement> child) {
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

void CXMLElement::AddTextRun(std::string_view text) {
    const std::string_view trimmed = TrimLineSpace(text);
    // The index is the child count at this moment: a run between the second and third child gets
    // 2.
    if (!trimmed.empty())
        m_textRuns.push_back({this, std::string(trimmed), GetChildCount(this)});
}

void CXMLElement::AddComment(std::string_view text) {
    m_comments.push_back({this, std::string(text), GetChildCount(this)});
}

void CXMLElement::AddCData(std::string_view text) {
    m_cdataSections.push_back({this, std::string(text), GetChildCount(this)});
}
