#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Frames: the binary message unit of the transport's framed protocols (the local engine and the reporting
// agent) on TCP. A frame is a 14-byte header, little-endian and without padding inside:
//
//   offset 0  u16 group       protocol group (NW_GROUP_*)
//          2  u16 msgId       message id within the group
//          4  u32 reserved1   written 0, not read
//          8  u16 reserved2   written 0, not read
//         10  u32 length      body length in bytes, padding included
//
// followed by the body and zero bytes up to a total that is a multiple of 8. A receiver never reads the
// padding: every body layout states its own sizes. Received bodies are read through nwFrameReader and
// written through nwFrameWriter, which both check every access against the body's end.

inline constexpr std::uint32_t NW_FRAME_HEADER_SIZE = 14;
inline constexpr std::uint32_t NW_FRAME_ALIGNMENT = 8;

// The largest body length a received frame may announce (8 MiB). A larger one is refused and closes the
// connection: a peer's length field must not make the library wait for, or keep, more than this. It is
// half the receive buffer's cap, so an accepted frame always fits in the buffer whole.
inline constexpr std::uint32_t NW_MAX_FRAME_LENGTH = 8u * 1024u * 1024u;

// Protocol groups.
inline constexpr std::uint16_t NW_GROUP_LOCAL_ENGINE = 0x100;
inline constexpr std::uint16_t NW_GROUP_LOCAL_ENGINE_JOB = 0x102; // the whole-job message
inline constexpr std::uint16_t NW_GROUP_AGENT = 0x300;

// A frame header's values, in host byte order.
struct nwFrameHeader {
    std::uint16_t group = 0;
    std::uint16_t msgId = 0;
    std::uint32_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t length = 0;
};

// Reads the header at the front of the bytes; false when fewer than NW_FRAME_HEADER_SIZE are there.
bool nwReadFrameHeader(const std::uint8_t* data, std::uint32_t length, nwFrameHeader& header);

// One outgoing frame: header and zero-padded body in one zero-filled block. The sender fills the body,
// writes the header and hands Bytes() / Size() on; the block goes with the object.
class nwFrame {
public:
    // The size of a frame with a body of `bodySize` bytes: 14 + bodySize rounded up to a multiple of 8.
    // Computed in 64 bits: no body size wraps it round.
    static std::uint64_t FrameSize(std::uint32_t bodySize);

    // A zero-filled frame for a body of `bodySize` bytes. Bodies whose frame would not fit 32 bits are
    // refused: the frame is then empty (Valid() false).
    explicit nwFrame(std::uint32_t bodySize);

    bool Valid() const { return m_bytes != nullptr; }
    // Where the body goes: BodySize() bytes, followed by the padding.
    std::uint8_t* Body() { return m_bytes.get() + NW_FRAME_HEADER_SIZE; }
    std::uint32_t BodySize() const { return m_bodySize; }

    // Writes the header with the length field FrameSize(BodySize()) - 14.
    void WriteFrameHeader(std::uint16_t group, std::uint16_t msgId);

    const std::uint8_t* Bytes() const { return m_bytes.get(); }
    std::uint32_t Size() const { return m_size; }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::uint32_t m_bodySize = 0;
    std::uint32_t m_size = 0;
};

// Writes a body field by field, little-endian, never past its end: a field that does not fit is not
// written, and the writer stays failed from then on.
class nwFrameWriter {
public:
    nwFrameWriter(std::uint8_t* body, std::uint32_t size) : m_body(body), m_size(size) {}

    void U8(std::uint8_t value);
    void U16(std::uint16_t value);
    void U32(std::uint32_t value);
    void U64(std::uint64_t value);
    void Bytes(const void* data, std::uint32_t count);
    // A text in a fixed field of `fieldSize` bytes: at most fieldSize - 1 bytes of it, then zero bytes to
    // the field's end, so the field always holds a NUL. A null text leaves the field all zeros.
    void FixedText(const char* text, std::uint32_t fieldSize);

    bool Ok() const { return m_ok; }
    std::uint32_t Position() const { return m_position; }

private:
    // Room for `count` more bytes; otherwise the writer fails.
    bool Take(std::uint32_t count);
    template <class Value> void Put(Value value);

    std::uint8_t* m_body;
    std::uint32_t m_size;
    std::uint32_t m_position = 0;
    bool m_ok = true;
};

// Reads a received body field by field, never past its end: a field that is not whole inside the body is
// not read, and the reader stays failed from then on, so a decoder may read every field and check Ok()
// once. Texts are either NUL-bounded fixed fields or NUL-terminated texts that end inside the body.
class nwFrameReader {
public:
    nwFrameReader(const std::uint8_t* body, std::uint32_t length) : m_body(body), m_length(length) {}

    bool U8(std::uint8_t& value);
    bool U16(std::uint16_t& value);
    bool U32(std::uint32_t& value);
    bool I32(std::int32_t& value);
    bool U64(std::uint64_t& value);
    bool Bytes(void* out, std::uint32_t count);
    bool Skip(std::uint32_t count);
    // A fixed field of `fieldSize` bytes copied into `out` (which holds fieldSize bytes); the copy's last
    // byte is always NUL, so its text ends inside the field even when the peer sent none.
    bool FixedText(char* out, std::uint32_t fieldSize);
    // A NUL-terminated text starting here: `text` points at it inside the body, and the reader moves past
    // its NUL. Fails when no NUL comes before the body's end.
    bool Text(const char*& text);

    // How many of `count` entries of at least `entrySize` bytes each the rest of the body can hold: an
    // entry count from the wire never sizes an allocation beyond what the body carries.
    std::uint32_t BoundedCount(std::uint32_t count, std::uint32_t entrySize) const;

    bool Ok() const { return m_ok; }
    std::uint32_t Remaining() const { return m_ok ? m_length - m_position : 0; }

private:
    // The next `count` bytes, or null (and failed) when the body does not hold them.
    const std::uint8_t* Take(std::uint32_t count);
    template <class Value> bool Get(Value& value);

    const std::uint8_t* m_body;
    std::uint32_t m_length;
    std::uint32_t m_position = 0;
    bool m_ok = true;
};
