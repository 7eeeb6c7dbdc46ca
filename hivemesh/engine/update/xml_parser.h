#pragma once

#include "hivemesh/engine/update/xml_element.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A tolerant XML reader for the engine's update manifest. It never rejects a text: it builds what it can
// and notes a parse status. It works on 8-bit text without any character-set conversion, and knows only
// what the manifest needs (see CXMLDocument::Parse for the rules, quirks included: they define the
// manifest format). Memory grows with the text only; nesting is bounded so the stack is too. Parsers share
// nothing: each thread may use parsers of its own.

// Parse status of a document.
constexpr std::uint32_t XML_PARSE_OK = 0;
constexpr std::uint32_t XML_PARSE_DEFAULTED = 1; // no declaration or no element: defaults stand in
constexpr std::uint32_t XML_PARSE_UNCLOSED = 2;  // an element's closing tag was not found: parsing stopped

// The declaration and the comments and processing instructions outside every element. A node's index is
// 0 when it comes before the first element, 1 after.
class CXMLDeclaration {
public:
    explicit CXMLDeclaration(std::string text) : m_text(std::move(text)) {}

    const std::string& Text() const { return m_text; }
    const std::vector<CXMLContentNode>& Nodes() const { return m_nodes; }
    void AddNode(std::string_view text, std::uint32_t index) {
        m_nodes.push_back({nullptr, std::string(text), index});
    }

private:
    std::string m_text;
    std::vector<CXMLContentNode> m_nodes;
};

class CXMLDocument {
public:
    // Elements nested deeper than this end the parse of their level as if their closing tag were missing.
    static constexpr int kMaxNesting = 256;

    // Builds the tree of `text` (which may be empty).
    //  - An empty text gives the default declaration and an empty element "root".
    //  - The declaration is the text up to the first "?>"; without one the default declaration (after a
    //    UTF-8 byte-order mark) stands in and the status is XML_PARSE_DEFAULTED.
    //  - Without any '<' after it the root is an empty element "root", status XML_PARSE_DEFAULTED.
    //  - Markup ends at the first '>' (a CDATA section at "]]>"). Comments and processing instructions keep
    //    their text without the first 4 and the last 3 characters. Text runs are trimmed; empty ones and
    //    those outside every element are dropped, and so are CDATA sections outside every element.
    //  - An element's closing tag is found by nesting depth alone (names are not compared); without one the
    //    status is XML_PARSE_UNCLOSED and the rest of that level is ignored.
    //  - The root is the last top-level element with content, or the first empty one when none has content;
    //    null when no top-level element was completed.
    void Parse(std::string_view text);

    std::uint32_t Status() const { return m_status; }
    const CXMLDeclaration* Declaration() const { return m_declaration.get(); }
    const CXMLElement* Root() const { return m_root; }

private:
    // Parses one level (the top level when `current` is null, else the inside of `current`) from
    // `position` up to `end`; gives the element that the level reports.
    CXMLElement* ParseContent(std::size_t position, std::size_t end, CXMLElement* current, int depth);
    // Keeps a new element: a child of `parent`, or a top-level element of the document.
    CXMLElement* Adopt(std::unique_ptr<CXMLElement> element, CXMLElement* parent);

    std::string_view m_text;
    std::uint32_t m_status = XML_PARSE_OK;
    std::unique_ptr<CXMLDeclaration> m_declaration;
    std::vector<std::unique_ptr<CXMLElement>> m_topLevel;
    const CXMLElement* m_root = nullptr;
};

class CXMLParserTesvar {
public:
    CXMLParserTesvar() = default;
    virtual ~CXMLParserTesvar() = default;
    CXMLParserTesvar(const CXMLParserTesvar&) = delete;
    CXMLParserTesvar& operator=(const CXMLParserTesvar&) = delete;

    // Replaces the document held so far with the tree of `text` (null counts as empty). The text is read
    // during the call only.
    void Load(const char* text);

    // The document; null before the first Load.
    const CXMLDocument* Document() const { return m_document.get(); }
    // The document's root element; null before the first Load or when no element was completed.
    const CXMLElement* Root() const { return m_document ? m_document->Root() : nullptr; }

private:
    std::unique_ptr<CXMLDocument> m_document;
};
