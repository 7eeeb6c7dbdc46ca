/*
 * Tests for the XML reader. `Load` turns text into a document holding a declaration and a root
 * element tree, and the tests read it back through static lookups that answer null arguments. The
 * tests cover children, attributes, text runs, comments and CDATA, how entities are decoded, the
 * defaults and parse status for odd input, how far attribute copies go, and the nesting limit.
 * Each case loads a fresh parser, so nothing carries over from an earlier load.
 */
#include "hivemesh/engine/update/xml_parser.h"
#include "hivemesh/engine/update/xml_text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const CXMLElement* Child(const CXMLElement* element, const char* name) {
    return CXMLElement::FindChild(element, name);
}

// Reads an attribute through a 256-byte buffer and returns "" whenever `GetAttributeValue` reports
// 0 or less. A missing attribute, an empty one and one too long to fit therefore look the same
// here.
std::string Value(const CXMLElement* element, const char* name) {
    char out[256] = {};
    return CXMLElement::GetAttributeValue(element, name, out, sizeof out) > 0 ? out : "";
}

TEST(XmlReader, BuildsChildrenAttributesAndTextInDocumentOrder) {
    CXMLParserTesvar parser;
    parser.Load("<?xml version=\"1.0\"?>\n<a>\n  <b x=\"1\"/>\n  <d> t </d>\n</a>");
    ASSERT_NE(parser.Root(), nullptr);
    const CXMLElement& a = *parser.Root();
    EXPECT_EQ(parser.Document()->Status(), XML_PARSE_OK);
    EXPECT_EQ(parser.Document()->Declaration()->Text(), "<?xml version=\"1.0\"?>");
    EXPECT_EQ(a.GetName(), "a");
    ASSERT_EQ(CXMLElement::GetChildCount(&a), 2u);
    EXPECT_EQ(a.ChildAt(0)->GetName(), "b");
    EXPECT_EQ(a.ChildAt(1)->GetName(), "d");
    EXPECT_EQ(a.ChildAt(1)->Parent(), &a);
    EXPECT_EQ(Value(a.ChildAt(0), "x"), "1");
    ASSERT_EQ(a.ChildAt(1)->TextRuns().size(), 1u);
    EXPECT_EQ(a.ChildAt(1)->TextRuns()[0].text, "t");
    EXPECT_TRUE(a.TextRuns().empty()); // blank runs between the children are dropped
}

TEST(XmlReader, ElementNamesIgnoreCaseAttributeNamesDoNot) {
    CXMLParserTesvar parser;
    parser.Load("<r><file url=\"u\"/></r>");
    const CXMLElement* file = Child(parser.Root(), "FILE");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CXMLElement::FindAttribute(file, "URL"), nullptr);
    EXPECT_EQ(Value(file, "url"), "u");
    // Null arguments are answered, not dereferenced.
    EXPECT_EQ(Child(nullptr, "file"), nullptr);
    EXPECT_EQ(Child(parser.Root(), nullptr), nullptr);
    EXPECT_EQ(CXMLElement::FindAttribute(file, nullptr), nullptr);
    EXPECT_EQ(CXMLElement::GetChildCount(nullptr), 0u);
}

TEST(XmlReader, ValuesAreDecodedNamesReadBackAsWritten) {
    struct Case {
        const char* written;
        const char* read;
    };
    // Numeric references are decoded to UTF-8. Zero, a surrogate and a number too large each read
    // as one '?'. A reference with no closing ';' still ends at its last digit.
    const Case cases[] = {
        {"a&amp;b&lt;d", "a&b<d"},
        {"&quot;&apos;&gt;", "\"'>"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#54620;", "\xED\x95\x9C"}, // a Korean syllable as UTF-8
        {"&#65x", "A"},               // the character after the digits goes with them
        {"&#0;&#xD800;&#99999999999;", "???"},
        {"&#;&x &", "&#;&x &"}, // no numeric reference, no entity: read as they stand
        {"end&#66", "endB"},
    };
    for (const Case& c : cases) {
        CXMLParserTesvar parser;
        // The value is wrapped in a one-attribute root, so each case is decoded on its own.
        parser.Load(("<r v=\"" + std::string(c.written) + "\"/>").c_str());
        EXPECT_EQ(Value(parser.Root(), "v"), c.read) << c.written;
    }
    CXMLParserTesvar parser;
    parser.Load("<a&amp;b/>");
    // Entities are decoded only in attribute values, not in element names.
    EXPECT_EQ(parser.Root()->GetName(), "a&amp;b");
    // Each '&' is escaped except one that begins "&#". That way a numeric reference written into a
    // value reads back as the character.
    EXPECT_EQ(XmlEscape("a&b&#1<>\"'"), "a&amp;b&#1&lt;&gt;&quot;&apos;");
}

TEST(XmlReader, DefaultsAndParseStatus) {
    struct Case {
        const char* text;
        std::uint32_t status;
        const char* root; // null: no root
        const char* declaration;
    };
    const std::string bomDefault =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
    // Empty text gives OK with the default declaration. Text without a declaration gives
    // DEFAULTED, and its declaration is the default with a UTF-8 byte order mark in front, even
    // when an element such as "<a/>" is read as the root.
    const Case cases[] = {
        {"", XML_PARSE_OK, "root", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"},
        {"plain text, no markup", XML_PARSE_DEFAULTED, "root", bomDefault.c_str()},
        {"<?xml?> text after the declaration", XML_PARSE_DEFAULTED, "root", "<?xml?>"},
        {"<a/>", XML_PARSE_DEFAULTED, "a", bomDefault.c_str()},
        // Closing tags are found by depth alone: a's never comes.
        {"<?x?><a><b></a>", XML_PARSE_UNCLOSED, nullptr, "<?x?>"},
        // Markup that never ends ends the level.
        {"<?x?><a", XML_PARSE_OK, nullptr, "<?x?>"},
        // Two top-level elements with content: the last one is the root.
        {"<?x?><x>1</x><y>2</y>", XML_PARSE_OK, "y", "<?x?>"},
        // Only empty ones: the first.
        {"<?x?><p/><q/>", XML_PARSE_OK, "p", "<?x?>"},
    };
    for (const Case& c : cases) {
        CXMLParserTesvar parser;
        parser.Load(c.text);
        EXPECT_EQ(parser.Document()->Status(), c.status) << c.text;
        EXPECT_EQ(parser.Document()->Declaration()->Text(), c.declaration) << c.text;
        if (c.root == nullptr) {
            EXPECT_EQ(parser.Root(), nullptr) << c.text;
        } else {
            ASSERT_NE(parser.Root(), nullptr) << c.text;
            EXPECT_EQ(parser.Root()->GetName(), c.root) << c.text;
        }
    }
    CXMLParserTesvar parser;
    // Before any `Load` there is no root.
    EXPECT_EQ(parser.Root(), nullptr);
    // Null text still leaves a root, with no children.
    parser.Load(nullptr);
    ASSERT_NE(parser.Root(), nullptr);
    EXPECT_EQ(CXMLElement::GetChildCount(parser.Root()), 0u);
}

TEST(XmlReader, CommentsInstructionsAndCData) {
    CXMLParserTesvar parser;
    parser.Load("<?xml?><!--before--><r><?pi data?><c/><!--in r--><![CDATA[<raw>]]>x</r><!--after-->");
    const CXMLDeclaration& declaration = *parser.Document()->Declaration();
    // Comments outside the root belong to the declaration, numbered in document order from 0.
    ASSERT_EQ(declaration.Nodes().size(), 2u);
    EXPECT_EQ(declaration.Nodes()[0].text, "before");
    EXPECT_EQ(declaration.Nodes()[0].index, 0u);
    EXPECT_EQ(declaration.Nodes()[1].text, "after");
    EXPECT_EQ(declaration.Nodes()[1].index, 1u);

    const CXMLElement& r = *parser.Root();
    // The processing instruction and the comment share one list with a running index.
    ASSERT_EQ(r.Comments().size(), 2u);
    EXPECT_EQ(r.Comments()[0].text, " dat"); // an instruction loses its first 4 and last 3 characters
    EXPECT_EQ(r.Comments()[0].index, 0u);
    EXPECT_EQ(r.Comments()[1].text, "in r");
    EXPECT_EQ(r.Comments()[1].index, 1u);
    ASSERT_EQ(r.CDataSections().size(), 1u);
    EXPECT_EQ(r.CDataSections()[0].text, "<raw>");
    ASSERT_EQ(r.TextRuns().size(), 1u);
    EXPECT_EQ(r.TextRuns()[0].text, "x");
    // Only `<c/>` counts as a child. Instructions, comments and CDATA are kept apart from
    // children.
    EXPECT_EQ(CXMLElement::GetChildCount(&r), 1u);
}

TEST(XmlReader, AttributeQuirksDefineTheFormat) {
    CXMLParserTesvar parser;
    // Only blanks and tabs separate attributes; a line break becomes part of the next name. A value ends
    // at the next double quote, and a value without one ends the list.
    parser.Load("<r a=\"1\"\tb=\"2\"\nc=\"3\" d=4 e=\"5\" f=\"6/>");
    const CXMLElement* r = parser.Root();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Value(r, "a"), "1");
    EXPECT_EQ(Value(r, "b"), "2");
    EXPECT_EQ(Value(r, "\nc"), "3");
    EXPECT_EQ(CXMLElement::FindAttribute(r, "c"), nullptr);
    // An unquoted value runs from '=' to the next double quote, here the one that opens e's value.
    // That swallows e, and f is never read.
    EXPECT_EQ(Value(r, "d"), "4 e=");
    EXPECT_EQ(CXMLElement::FindAttribute(r, "f"), nullptr);
}

TEST(XmlReader, AttributeCopiesAreBounded) {
    const std::string fits(255, 'u');
    const std::string tooLong(256, 'u');
    CXMLParserTesvar parser;
    parser.Load(("<r fits=\"" + fits + "\" long=\"" + tooLong + "\" empty=\"\"/>").c_str());
    char out[256];
    std::fill(std::begin(out), std::end(out), '#');
    // 256 characters plus the terminating zero need 257 bytes, so the call fails with -1.
    EXPECT_EQ(CXMLElement::GetAttributeValue(parser.Root(), "long", out, sizeof out), -1);
    EXPECT_EQ(out[0], '#'); // refused without writing
    EXPECT_EQ(out[255], '#');
    // 255 characters plus the terminator fill the 256 bytes exactly. The return value is the
    // length without the terminator.
    EXPECT_EQ(CXMLElement::GetAttributeValue(parser.Root(), "fits", out, sizeof out), 255);
    EXPECT_EQ(std::string(out), fits);
    EXPECT_EQ(CXMLElement::GetAttributeValue(parser.Root(), "missing", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), fits); // untouched
    EXPECT_EQ(CXMLElement::GetAttributeValue(parser.Root(), "empty", out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
    // A null buffer is refused with -1 rather than written.
    EXPECT_EQ(CXMLElement::GetAttributeValue(parser.Root(), "fits", nullptr, 0), -1);
}

// Levels beyond `kMaxNesting` are not built, so their closing tags find no open element and the
// status becomes UNCLOSED.
TEST(XmlReader, DeepNestingIsBoundedNotAStackOverflow) {
    std::string text = "<?x?>";
    constexpr int kDepth = 5000;
    for (int i = 0; i < kDepth; ++i)
        text += "<e>";
    for (int i = 0; i < kDepth; ++i)
        text += "</e>";
    CXMLParserTesvar parser;
    parser.Load(text.c_str());
    EXPECT_EQ(parser.Document()->Status(), XML_PARSE_UNCLOSED);
    int depth = 0;
    // Walks down the first `e` child at each level, counting the levels the parser kept.
    for (const CXMLElement* e = parser.Root(); e != nullptr; e = CXMLElement::FindChild(e, "e"))
        ++depth;
    EXPECT_EQ(depth, CXMLDocument::kMaxNesting);
}

} // namespace
