/*
 * Keeps frame handlers and raw handlers in one list and walks it for each frame. ParseStream calls
 * ParseFrame repeatedly and advances past each handled frame; ParseFrame reads the header into
 * m_header, checks its length and picks the first matching handler. Registering a raw handler sets
 * m_rawMode, after which headers are no longer read and the first raw handler gets all the bytes.
 */
#include "hivemesh/transport/net/nw_stream_dispatcher.h"

tzResult nwCStreamDispatcher::RegisterHandler(std::uint16_t group, std::uint32_t msgId,
                                              nwFrameHandler handler, void* context) {
    m_handlers.push_back(Handler{true, group, msgId, handler, nullptr, context});
    return NW_S_OK;
}

tzResult nwCStreamDispatcher::RegisterRawHandler(nwRawHandler handler, void* context) {
    m_handlers.push_back(Handler{false, 0, 0, nullptr, handler, context});
    m_rawMode = true;
    return NW_S_OK;
}

tzResult nwCStreamDispatcher::Parse(const std::uint8_t* data, std::uint32_t length, std::int32_t* consumed) {
    const std::int32_t result = ParseStream(data, length);
    if (consumed != nullptr) {
        *consumed = result;
    }
    // The status is NW_S_OK even for a failed parse; a failure shows only as -1 in *consumed.
    return NW_S_OK;
}

std::int32_t nwCStreamDispatcher::ParseStream(const std::uint8_t* data, std::uint32_t length) {
    std::int32_t total = 0;
    while (length > 0 && !m_stopped) {
        const std::int32_t handled = ParseFrame(data, length);
        if (handled == 0) {
            break;
        }
        // A handled count larger than the bytes offered is treated as a failure, since advancing
        // by it would run past the data.
        if (handled < 0 || static_cast<std::uint32_t>(handled) > length) {
            return -1;
        }
        total += handled;
        data += handled;
        length -= static_cast<std::uint32_t>(handled);
    }
    return total;
}

std::int32_t nwCStreamDispatcher::ParseFrame(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) {
        return 0;
    }
    if (!m_rawMode) {
        if (!nwReadFrameHeader(data, length, m_header)) {
            return 0;
        }
        // Refused before waiting for the body: a peer's length field never makes the connection keep more.
        if (m_header.length > NW_MAX_FRAME_LENGTH) {
            return -1;
        }
        // A frame of body length L is whole once NW_FRAME_HEADER_SIZE + L bytes are offered; until
        // then 0 asks for more bytes.
        if (m_header.length > length - NW_FRAME_HEADER_SIZE) {
            return 0;
        }
    }
    // By index, and each entry copied: a handler may register more handlers while it runs.
    for (std::size_t i = 0; i < m_handlers.size(); ++i) {
        const Handler handler = m_handlers[i];
        if (!handler.framed) {
            // In framed mode the list never holds a raw handler, because registering one switches
            // to raw mode; here that handler answers for all the bytes.
            return handler.onBytes(data, length, handler.context);
        }
        if (!m_rawMode && handler.group == m_header.group && handler.msgId == m_header.msgId) {
            const std::uint32_t bodyLength = m_header.length;
            handler.onFrame(data + NW_FRAME_HEADER_SIZE, bodyLength, handler.context);
            return static_cast<std::int32_t>(NW_FRAME_HEADER_SIZE + bodyLength);
        }
    }
    return -1;
}
