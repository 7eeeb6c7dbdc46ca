/*
 * Encodes and decodes the little-endian frames of the framed protocols. nwReadFrameHeader splits a
 * received header into host values, and nwFrame allocates one zero-filled block sized by FrameSize
 * and writes its header. nwFrameWriter and nwFrameReader walk a body with a position that only
 * moves forward. Both keep a sticky m_ok flag through their private Take, so after the first
 * access that does not fit, every later one fails too.
 */
#include "hivemesh/transport/net/nw_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Byte i gets bits 8i to 8i+7, so the low byte comes first whatever the host order; widening to 64
// bits lets the same shifts serve every width up to 8 bytes.
template <class Value> void StoreLittleEndian(std::uint8_t* out, Value value) {
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

template <class Value> Value LoadLittleEndian(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return static_cast<Value>(value);
}

} // namespace

bool nwReadFrameHeader(const std::uint8_t* data, std::uint32_t length, nwFrameHeader& header) {
    if (data == nullptr || length < NW_FRAME_HEADER_SIZE) {
        return false;
    }
    // This only decodes: neither the length nor the reserved fields are checked here.
    header.group = LoadLittleEndian<std::uint16_t>(data);
    header.msgId = LoadLittleEndian<std::uint16_t>(data + 2);
    header.reserved1 = LoadLittleEndian<std::uint32_t>(data + 4);
    header.reserved2 = LoadLittleEndian<std::uint16_t>(data + 8);
    header.length = LoadLittleEndian<std::uint32_t>(data + 10);
    return true;
}

std::uint64_t nwFrame::FrameSize(std::uint32_t bodySize) {
    const std::uint64_t unpadded = std::uint64_t{NW_FRAME_HEADER_SIZE} + bodySize;
    // Rounds up to the next multiple of 8: a body of 3 gives 17 and then 24, and a body of 10
    // gives exactly 24.
    return (unpadded + NW_FRAME_ALIGNMENT - 1) / NW_FRAME_ALIGNMENT * NW_FRAME_ALIGNMENT;
}

nwFrame::nwFrame(std::uint32_t bodySize) {
    const std::uint64_t size = FrameSize(bodySize);
    // A body close to 2^32 bytes gives a frame above 32 bits. The object is then left with a null
    // block and sizes 0, which Valid() reports.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return;
    }
    m_bytes = std::make_unique<std::uint8_t[]>(size);
    m_bodySize = bodySize;
    m_size = static_cast<std::uint32_t>(size);
}

void nwFrame::WriteFrameHeader(std::uint16_t group, std::uint16_t msgId) {
    if (!Valid()) {
        return;
    }
    std::uint8_t* header = m_bytes.get();
    StoreLittleEndian(header, group);
    StoreLittleEndian(header + 2, msgId);
    StoreLittleEndian(header + 4, std::uint32_t{0});
    StoreLittleEndian(header + 8, std::uint16_t{0});
    // The length covers the padded body, so a 3-byte body in a 24-byte frame announces 10.
    StoreLittleEndian(header + 10, m_size - NW_FRAME_HEADER_SIZE);
}

// ---- nwFrameWriter ----

bool nwFrameWriter::Take(std::uint32_t count) {
    // Compares against the room left instead of adding to the position, so a huge count cannot
    // wrap round; once false, m_ok stays false.
    m_ok = m_ok && count <= m_size - m_position;
    return m_ok;
}

template <class Value> void nwFrameWriter::Put(Value value) {
    if (Take(sizeof value)) {
        StoreLittleEndian(m_body + m_position, value);
        m_position += sizeof value;
    }
}

void nwFrameWriter::U8(std::uint8_t value) {
    Put(value);
}

void nwFrameWriter::U16(std::uint16_t value) {
    Put(value);
}

void nwFrameWriter::U32(std::uint32_t value) {
    Put(value);
}

void nwFrameWriter::U64(std::uint64_t value) {
    Put(value);
}

void nwFrameWriter::Bytes(const void* data, std::uint32_t count) {
    if (Take(count)) {
        if (count != 0) {
            std::memcpy(m_body + m_position, data, count);
        }
        m_position += count;
    }
}

void nwFrameWriter::FixedText(const char* text, std::uint32_t fieldSize) {
    if (fieldSize == 0 || !Take(fieldSize)) {
        return;
    }
    std::uint8_t* field = m_body + m_position;
    std::memset(field, 0, fieldSize);
    if (text != nullptr) {
        // strnlen stops at fieldSize - 1, so the last byte of the zeroed field stays NUL even for
        // a longer text.
        std::memcpy(field, text, strnlen(text, fieldSize - 1));
    }
    m_position += fieldSize;
}

// ---- nwFrameReader ----

const std::uint8_t* nwFrameReader::Take(std::uint32_t count) {
    // The same wrap-free check as the writer's. A failed reader hands out no pointer, and
    // Remaining() drops to 0.
    m_ok = m_ok && count <= m_length - m_position;
    if (!m_ok) {
        return nullptr;
    }
    const std::uint8_t* field = m_body + m_position;
    m_position += count;
    return field;
}

template <class Value> bool nwFrameReader::Get(Value& value) {
    const std::uint8_t* field = Take(sizeof value);
    if (field != nullptr) {
        value = LoadLittleEndian<Value>(field);
    }
    return field != nullptr;
}

bool nwFrameReader::U8(std::uint8_t& value) {
    return Get(value);
}

bool nwFrameReader::U16(std::uint16_t& value) {
    return Get(value);
}

bool nwFrameReader::U32(std::uint32_t& value) {
    return Get(value);
}

bool nwFrameReader::I32(std::int32_t& value) {
    return Get(value);
}

bool nwFrameReader::U64(std::uint64_t& value) {
    return Get(value);
}

bool nwFrameReader::Bytes(void* out, std::uint32_t count) {
    const std::uint8_t* field = Take(count);
    if (field != nullptr && count != 0) {
        std::memcpy(out, field, count);
    }
    return field != nullptr;
}

bool nwFrameReader::Skip(std::uint32_t count) {
    return Take(count) != nullptr;
}

bool nwFrameReader::FixedText(char* out, std::uint32_t fieldSize) {
    if (fieldSize == 0 || !Bytes(out, fieldSize)) {
        return false;
    }
    out[fieldSize - 1] = '\0';
    return true;
}

bool nwFrameReader::Text(const char*& text) {
    // An empty rest cannot hold even the NUL, so it fails the reader like any other short read.
    if (!m_ok || m_position == m_length) {
        m_ok = false;
        return false;
    }
    const std::uint8_t* start = m_body + m_position;
    const void* end = std::memchr(start, '\0', m_length - m_position);
    if (end == nullptr) {
        m_ok = false;
        return false;
    }
    text = reinterpret_cast<const char*>(start);
    // Moves past the text and its NUL; the NUL lies inside the body, so the position stays at most
    // m_length.
    m_position += static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - start) + 1;
    return true;
}

std::uint32_t nwFrameReader::BoundedCount(std::uint32_t count, std::uint32_t entrySize) const {
    if (entrySize == 0) {
        return count;
    }
    // For example, 1000 claimed entries of 8 bytes with 40 bytes left give 5. A failed reader
    // gives 0, while an entry size of 0 passes the count through unbounded.
    return std::min(count, Remaining() / entrySize);
}
