#include "port/utf8.h"
#include "port/version_info.h"

#include <optional>
#include <string_view>

namespace port {
namespace {

constexpr std::size_t kNodeHeaderSize = 6;
constexpr std::uint16_t kTextValue = 1;

std::uint16_t le16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::size_t alignedTo4(std::size_t offset) {
    return (offset + 3) & ~static_cast<std::size_t>(3);
}

// UTF-16LE code units up to the first NUL (or `count` units) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(const std::uint8_t* units, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t codePoint = le16(units + 2 * i);
        if (codePoint == 0)
            break;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < count) {
            const std::uint32_t low = le16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            codePoint = 0xFFFD;
        appendUtf8(out, codePoint);
    }
    return out;
}

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One node of a block, checked against the bytes of its parent.
struct Node {
    std::string key;
    std::size_t valueAt = 0;
    std::size_t valueSize = 0; // in bytes, within the node
    bool isText = false;
    std::size_t childrenAt = 0;
    std::size_t end = 0;
};

// The node at `at` when it fits between `at` and `limit`: a length of at least a header, a key with its
// NUL, and a binary value inside the node. A text value longer than its node is read up to the node's end,
// since some writers count its length in bytes instead of characters.
std::optional<Node> readNode(const std::uint8_t* block, std::size_t at, std::size_t limit) {
    if (at > limit || limit - at < kNodeHeaderSize)
        return std::nullopt;
    const std::size_t length = le16(block + at);
    if (length < kNodeHeaderSize || length > limit - at)
        return std::nullopt;
    Node node;
    node.end = at + length;
    const std::size_t valueLength = le16(block + at + 2);
    node.isText = le16(block + at + 4) == kTextValue;

    std::size_t keyEnd = at + kNodeHeaderSize;
    while (keyEnd + 2 <= node.end && le16(block + keyEnd) != 0)
        keyEnd += 2;
    if (keyEnd + 2 > node.end)
        return std::nullopt;
    node.key = utf8FromUtf16(block + at + kNodeHeaderSize, (keyEnd - at - kNodeHeaderSize) / 2);

    node.valueAt = std::min(alignedTo4(keyEnd + 2), node.end);
    const std::size_t room = node.end - node.valueAt;
    node.valueSize =
        node.isText ? std::min(valueLength * 2, room & ~static_cast<std::size_t>(1)) : valueLength;
    if (node.valueSize > room)
        return std::nullopt;
    node.childrenAt = std::min(alignedTo4(node.valueAt + node.valueSize), node.end);
    return node;
}

// The child of `parent` named `key`; each sibling on the way must fit as well.
std::optional<Node> findChild(const std::uint8_t* block, const Node& parent, std::string_view key) {
    std::size_t at = parent.childrenAt;
    while (at + kNodeHeaderSize <= parent.end) {
        const auto child = readNode(block, at, parent.end);
        if (!child)
            return std::nullopt;
        if (sameKey(child->key, key))
            return child;
        at = alignedTo4(child->end);
    }
    return std::nullopt;
}

} // namespace

bool verQueryValue(const std::uint8_t* block, std::size_t size, const std::string& subBlock,
                   VersionValue& out) {
    if (block == nullptr)
        return false;
    auto node = readNode(block, 0, size);
    if (!node || !sameKey(node->key, "VS_VERSION_INFO"))
        return false;
    std::size_t start = 0;
    while (start < subBlock.size()) {
        std::size_t end = subBlock.find('\\', start);
        if (end == std::string::npos)
            end = subBlock.size();
        if (end > start) {
            node = findChild(block, *node, std::string_view(subBlock).substr(start, end - start));
            if (!node)
                return false;
        }
        start = end + 1;
    }
    out = VersionValue{};
    out.isText = node->isText;
    if (node->isText)
        out.text = utf8FromUtf16(block + node->valueAt, node->valueSize / 2);
    else
        out.bytes.assign(block + node->valueAt, block + node->valueAt + node->valueSize);
    return true;
}

} // namespace port
