/*
 * Decodes chunked transfer framing without buffering. Next walks the framing lines at the front of
 * the caller's bytes and stops at chunk data, the body's end, an unfinished line or a fault.
 * DataConsumed counts down the current chunk. Only m_state and m_remaining last between calls, so
 * the caller must drop the reported framing and consumed data before offering bytes again.
 */
#include "hivemesh/transport/net/nw_http_chunked_decoder.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// The line without its line end ("\r\n" or "\n").
std::uint32_t ContentLength(const std::uint8_t* line, std::uint32_t length) {
    // LineLength returns at least 1 for a found line, so dropping the LF cannot underflow; a CR is
    // dropped only when it directly precedes the LF.
    std::uint32_t content = length - 1;
    if (content > 0 && line[content - 1] == '\r') {
        --content;
    }
    return content;
}

} // namespace

std::uint32_t nwCHttpChunkedDecoder::LineLength(const std::uint8_t* data, std::uint32_t length) {
    const void* end = std::memchr(data, '\n', length);
    return end != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - data) + 1 : 0;
}

bool nwCHttpChunkedDecoder::ReadSize(const std::uint8_t* line, std::uint32_t length) {
    const char* text = reinterpret_cast<const char*>(line);
    std::uint64_t size = 0;
    // Base 16 without a prefix; a line with no hex digit, or a value past 64 bits, sets `error`.
    const auto [digitsEnd, error] = std::from_chars(text, text + length, size, 16);
    // Blanks may stand before an extension; anything else after the digits must start one.
    const char* rest = digitsEnd;
    while (rest < text + length && (*rest == ' ' || *rest == '\t')) {
        ++rest;
    }
    if (error != std::errc{} || (rest < text + length && *rest != ';')) {
        return false;
    }
    m_remaining = size;
    // A size of 0 is the last chunk, after which only trailer lines up to the empty one remain.
    m_state = size == 0 ? State::Trailer : State::Data;
    return true;
}

nwCHttpChunkedDecoder::Step nwCHttpChunkedDecoder::Next(const std::uint8_t* data, std::uint32_t length) {
    Step step;
    while (true) {
        const std::uint8_t* rest = data + step.framing;
        const std::uint32_t restLength = length - step.framing;
        if (m_state == State::Done) {
            step.result = Result::Done;
            step.framing = length;
            return step;
        }
        if (m_state == State::Data) {
            // Data is reported but not consumed, and the loop ends here. For example, with 10
            // bytes left in the chunk and 4 offered after the framing, available is 4.
            step.available = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_remaining, restLength));
            step.result = step.available > 0 ? Result::Data : Result::NeedMore;
            return step;
        }
        // The search is capped at kMaxLineBytes, so a line end that has not come within that many
        // bytes is malformed rather than waited for.
        const std::uint32_t line = LineLength(rest, std::min(restLength, kMaxLineBytes));
        if (line == 0) {
            step.result = restLength >= kMaxLineBytes ? Result::Malformed : Result::NeedMore;
            return step;
        }
        const std::uint32_t content = ContentLength(rest, line);
        switch (m_state) {
        case State::SizeLine:
            if (!ReadSize(rest, content)) {
                step.result = Result::Malformed;
                return step;
            }
            break;
        case State::DataEnd:
            if (content != 0) {
                step.result = Result::Malformed;
                return step;
            }
            m_state = State::SizeLine;
            break;
        case State::Trailer:
            // Trailer lines with content are passed over unread; only the empty line ends the
            // body.
            if (content == 0) {
                m_state = State::Done;
            }
            break;
        case State::Data:
        case State::Done:
            break;
        }
        step.framing += line;
    }
}

void nwCHttpChunkedDecoder::DataConsumed(std::uint32_t count) {
    if (m_state != State::Data) {
        return;
    }
    // Clamped so that a count beyond the chunk cannot wrap m_remaining; reaching 0 expects the
    // chunk's line end next.
    m_remaining -= std::min<std::uint64_t>(count, m_remaining);
    if (m_remaining == 0) {
        m_state = State::DataEnd;
    }
}
