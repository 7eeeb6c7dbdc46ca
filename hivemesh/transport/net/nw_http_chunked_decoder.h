#pragma once

#include <cstdint>

// Reads a body sent with "Transfer-Encoding: chunked": hexadecimal size lines (a chunk extension after
// ';' is ignored), the chunk data, the CRLF after each chunk, the last chunk of size 0 and the trailer
// lines up to the empty line. Line ends may be CRLF or a bare LF.
//
// The decoder takes whole framing lines only: a line that has not fully arrived is left for the caller to
// offer again with more bytes, so the decoder keeps no bytes of its own. It is bounded: a framing line
// longer than kMaxLineBytes, a size without hexadecimal digits or beyond 64 bits, and anything but a line
// end after chunk data are malformed.
//
// Threads: one decoder belongs to one response, on the library thread.
class nwCHttpChunkedDecoder {
public:
    static constexpr std::uint32_t kMaxLineBytes = 4096;

    enum class Result {
        Data,      // `available` chunk data bytes follow the framing; report what is used with DataConsumed
        NeedMore,  // the framing read so far is all that can be read now
        Done,      // the body has ended; `framing` includes every byte after it (nothing more is read)
        Malformed, // the framing is broken; the body cannot be read on
    };

    struct Step {
        Result result = Result::NeedMore;
        std::uint32_t framing = 0;   // framing bytes at the front of the input, read and done with
        std::uint32_t available = 0; // with Data: chunk data bytes right after the framing
    };

    // Reads the framing at the front of the bytes, up to the next chunk data, the end of the body, or the
    // end of what can be read now.
    Step Next(const std::uint8_t* data, std::uint32_t length);

    // The caller used `count` (at most the last Step's `available`) bytes of chunk data.
    void DataConsumed(std::uint32_t count);

    bool Done() const { return m_state == State::Done; }

private:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done };

    // The length of the line at the front, line end included; 0 while it has not ended.
    static std::uint32_t LineLength(const std::uint8_t* data, std::uint32_t length);
    // Reads a size line (without its line end); false when it is not one.
    bool ReadSize(const std::uint8_t* line, std::uint32_t length);

    State m_state = State::SizeLine;
    std::uint64_t m_remaining = 0; // data bytes left in the current chunk
};
