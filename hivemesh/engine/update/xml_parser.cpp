#include "hivemesh/engine/update/xml_parser.h"

namespace {

constexpr std::string_view kDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCDataStart = "<![CDATA[";
constexpr std::string_view kCDataEnd = "]]>";
constexpr auto npos = std::string_view::npos;

// `text` up to `end`, so that every search of a level stops where the level ends.
std::string_view Level(std::string_view text, std::size_t end) {
    return text.substr(0, end);
}

// Where the markup that starts at `text[lt]` ends (just after its '>', or after "]]>" for a CDATA
// section), or npos when it never ends.
std::size_t MarkupEnd(std::string_view text, std::size_t lt) {
    if (text.substr(lt, kCDataStart.size() - 1) == kCDataStart.substr(0, kCDataStart.size() - 1)) {
        const std::size_t close = text.find(kCDataEnd, lt);
        return close == npos ? npos : close + kCDataEnd.size();
    }
    const std::size_t gt = text.find('>', lt);
    return gt == npos ? npos : gt + 1;
}

bool IsCommentOrInstruction(std::string_view markup) {
    return (markup.size() > 3 && markup.substr(1, 3) == "!--") || markup.substr(1, 1) == "?";
}

bool IsCData(std::string_view markup) {
    return markup.size() > kCDataStart.size() && markup.substr(0, kCDataStart.size()) == kCDataStart;
}

// The markup without its first `head` and last `tail` characters (empty when it is too short).
std::string_view Inner(std::string_view markup, std::size_t head, std::size_t tail) {
    return markup.size() > head + tail ? markup.substr(head, markup.size() - head - tail)
                                       : std::string_view();
}

// Whether a start tag ends in "/>" outside a quoted stretch (a double quote toggles the quoted state).
bool IsEmptyTagUnquoted(std::string_view markup) {
    bool quoted = false;
    for (std::size_t i = 0; i + 1 < markup.size(); ++i) {
        if (markup[i] == '"')
            quoted = !quoted;
    }
    return !quoted && markup.size() >= 2 && markup[markup.size() - 2] == '/';
}

// The '<' of the closing tag of the start tag at `text[start]`, found by nesting depth alone, or npos.
// Comments, processing instructions, CDATA sections and empty tags leave the depth as it is.
std::size_t FindClosingTag(std::string_view text, std::size_t start) {
    int depth = 0;
    for (std::size_t lt = text.find('<', start); lt != npos; lt = text.find('<', lt)) {
        const std::size_t end = MarkupEnd(text, lt);
        if (end == npos)
            return npos;
        const std::string_view markup = text.substr(lt, end - lt);
        if (markup.substr(1, 1) == "/") {
            if (--depth == 0)
                return lt;
        } else if (!IsCData(markup) && !IsCommentOrInstruction(markup) && !IsEmptyTagUnquoted(markup)) {
            ++depth;
        }
        lt = end;
    }
    return npos;
}

} // namespace

void CXMLDocument::Parse(std::string_view text) {
    m_status = XML_PARSE_OK;
    m_declaration.reset();
    m_topLevel.clear();
    m_root = nullptr;
    m_text = text;

    if (text.empty()) {
        m_declaration = std::make_unique<CXMLDeclaration>(std::string(kDefaultDeclaration));
        m_root = Adopt(std::make_unique<CXMLElement>("<root>", nullptr), nullptr);
        return;
    }
    std::size_t start = 0;
    if (const std::size_t close = text.find("?>"); close != npos) {
        start = close + 2;
        m_declaration = std::make_unique<CXMLDeclaration>(std::string(text.substr(0, start)));
    } else {
        m_status = XML_PARSE_DEFAULTED;
        m_declaration =
            std::make_unique<CXMLDeclaration>(std::string(kByteOrderMark) + std::string(kDefaultDeclaration));
    }
    if (text.find('<', start) == npos) {
        m_status = XML_PARSE_DEFAULTED;
        m_root = Adopt(std::make_unique<CXMLElement>("<root>", nullptr), nullptr);
    } else {
        m_root = ParseContent(start, text.size(), nullptr, 0);
    }
    m_text = {};
}

CXMLElement* CXMLDocument::Adopt(std::unique_ptr<CXMLElement> element, CXMLElement* parent) {
    if (parent != nullptr)
        return parent->AddChild(std::move(element));
    m_topLevel.push_back(std::move(element));
    return m_topLevel.back().get();
}

CXMLElement* CXMLDocument::ParseContent(std::size_t position, std::size_t end, CXMLElement* current,
                                        int depth) {
    const std::string_view text = Level(m_text, end);
    CXMLElement* result = nullptr;
    bool seenElement = false;
    while (position < end) {
        const std::size_t lt = text.find('<', position);
        if (current != nullptr)
            current->AddTextRun(text.substr(position, (lt == npos ? end : lt) - position));
        if (lt == npos)
            return result;
        const std::size_t markupEnd = MarkupEnd(text, lt);
        if (markupEnd == npos)
            return result;
        const std::string_view markup = text.substr(lt, markupEnd - lt);
        position = markupEnd;

        if (IsCommentOrInstruction(markup)) {
            if (current != nullptr)
                current->AddComment(Inner(markup, 4, 3));
            else
                m_declaration->AddNode(Inner(markup, 4, 3), seenElement ? 1 : 0);
            continue;
        }
        if (IsCData(markup)) {
            if (current != nullptr)
                current->AddCData(Inner(markup, kCDataStart.size(), kCDataEnd.size()));
            continue;
        }
        // A closing tag ends the inside of the child element before it, which is already in place: every
        // element is adopted by its parent as soon as it is made, in document order.
        if (markup.substr(1, 1) == "/")
            continue;

        // A start tag (also any other markup beginning "<!").
        seenElement = true;
        if (markup.size() >= 2 && markup[markup.size() - 2] == '/') {
            CXMLElement* element = Adopt(std::make_unique<CXMLElement>(markup, current), current);
            if (result == nullptr)
                result = element;
            continue;
        }
        const std::size_t closing = depth < kMaxNesting ? FindClosingTag(text, lt) : npos;
        if (closing == npos) {
            m_status = XML_PARSE_UNCLOSED;
            return result;
        }
        result = Adopt(std::make_unique<CXMLElement>(markup, current), current);
        if (closing > markupEnd)
            ParseContent(markupEnd, closing, result, depth + 1);
        position = std::max(closing, markupEnd);
    }
    return result;
}

void CXMLParserTesvar::Load(const char* text) {
    m_document = std::make_unique<CXMLDocument>();
    m_document->Parse(text == nullptr ? std::string_view() : std::string_view(text));
}
