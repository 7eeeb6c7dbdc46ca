// The engine update manifest: the input is read by the XML reader the way a downloaded manifest body is,
// then walked by the manifest reading and, element by element, by every query of the reader (attribute
// copies into a small buffer included, so that over-long values take the refusing path).
#include "hivemesh/engine/update/update_manifest.h"
#include "hivemesh/engine/update/xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Walk(const CXMLElement* element) {
    if (element == nullptr)
        return;
    char field[16];
    for (const CXMLAttribute& attribute : element->Attributes()) {
        const std::string name = attribute.GetName();
        CXMLElement::GetAttributeValue(element, name.c_str(), field, sizeof field);
        attribute.GetValue();
    }
    const std::string name = element->GetName();
    CXMLElement::FindChild(element, name.c_str());
    for (std::uint32_t i = 0; i < CXMLElement::GetChildCount(element); ++i)
        Walk(element->ChildAt(i)); // as deep as the reader's nesting bound
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    CXMLParserTesvar parser;
    parser.Load(body.c_str());
    const CXMLElement* root = parser.Root();
    ReadManifestVersion(root);
    ReadFileEntry(root, "RAZUrezuzorV32.exe");
    ReadAllEntry(root);
    CountManifestFiles(root);
    Walk(root);
    return 0;
}
