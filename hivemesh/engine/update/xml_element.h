#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CXMLElement;

// A text run, CDATA section, comment or processing instruction. `index` is its place among the owner's
// child elements: how many of them the owner had when the node was found.
struct CXMLContentNode {
    const CXMLElement* owner = nullptr; // null for a node outside every element
    std::string text;
    std::uint32_t index = 0;
};

// One attribute, stored as the document wrote it; GetName and GetValue decode the entities.
class CXMLAttribute {
public:
    CXMLAttribute(std::string name, std::string value, const CXMLElement* owner)
        : m_name(std::move(name)), m_value(std::move(value)), m_owner(owner) {}

    std::string GetName() const;
    std::string GetValue() const;
    const CXMLElement* Owner() const { return m_owner; }

private:
    std::string m_name;
    std::string m_value;
    const CXMLElement* m_owner;
};

// One element of a parsed document with its attributes, child elements and content nodes. An element owns
// its subtree. The static queries accept a null element, so a caller can chain them without checks.
class CXMLElement {
public:
    // Element names longer than this (once decoded) are never found by FindChild.
    static constexpr std::size_t kMaxNameLength = 127;
    // Attribute names longer than this (once decoded) are never found by FindAttribute.
    static constexpr std::size_t kMaxAttributeNameLength = 255;

    // Makes an element from the text of its start tag ("<name a=\"1\" ...>" or "<name/>"): the name runs up
    // to the first blank, tab, '/', '>' or '"'; each attribute is `name="value"`, the name everything up to
    // the '=' (only blanks and tabs are skipped before it), the value everything up to the next '"'. An
    // attribute without '=' or without its closing '"' ends the list.
    CXMLElement(std::string_view startTag, const CXMLElement* parent);
    CXMLElement(const CXMLElement&) = delete;
    CXMLElement& operator=(const CXMLElement&) = delete;

    // The first child element, in document order, whose decoded name equals `name` without regard to the
    // case of ASCII letters; null when none, or when either argument is null.
    static const CXMLElement* FindChild(const CXMLElement* element, const char* name);
    // The first attribute, in document order, whose decoded name is not empty and equals `name` exactly;
    // null when none, for a null element or a null name.
    static const CXMLAttribute* FindAttribute(const CXMLElement* element, const char* name);
    // Writes the decoded value of FindAttribute(element, name) and its NUL into `out` (room for `outSize`
    // bytes) and gives its length. 0 with `out` untouched when the attribute is missing; -1 with `out`
    // untouched when the value and its NUL do not fit: an over-long value is refused, never cut or written
    // past the buffer.
    static std::int32_t GetAttributeValue(const CXMLElement* element, const char* name, char* out,
                                          std::size_t outSize);
    // The number of child elements; 0 for a null element.
    static std::uint32_t GetChildCount(const CXMLElement* element);

    std::string GetName() const;
    const CXMLElement* Parent() const { return m_parent; }
    const CXMLElement* ChildAt(std::size_t index) const { return m_children.at(index).get(); }
    const std::vector<CXMLAttribute>& Attributes() const { return m_attributes; }
    const std::vector<CXMLContentNode>& TextRuns() const { return m_textRuns; }
    const std::vector<CXMLContentNode>& Comments() const { return m_comments; }
    const std::vector<CXMLContentNode>& CDataSections() const { return m_cdataSections; }

    // ---- Building, for the parser ----

    CXMLElement* AddChild(std::unique_ptr<CXMLElement> child);
    // Adds a text run with its blanks, tabs, CR and LF trimmed at both ends; an empty run is dropped.
    void AddTextRun(std::string_view text);
    void AddComment(std::string_view text);
    void AddCData(std::string_view text);

private:
    std::string m_name; // escaped (XmlEscape)
    const CXMLElement* m_parent;
    std::vector<std::unique_ptr<CXMLElement>> m_children;
    std::vector<CXMLAttribute> m_attributes;
    std::vector<CXMLContentNode> m_comments; // comments and processing instructions
    std::vector<CXMLContentNode> m_textRuns;
    std::vector<CXMLContentNode> m_cdataSections;
};
