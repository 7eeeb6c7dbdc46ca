#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/net/nw_frame.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

#include <cstdint>
#include <vector>

// What a raw handler gets: every byte not parsed yet; it answers the bytes it consumed (0 to length), or a
// negative value to refuse the input.
using nwRawHandler = std::int32_t (*)(const std::uint8_t* data, std::uint32_t length, void* context);

// Cuts a received byte stream into frames and hands each to the handler registered for its (group,
// message id) (class id CLSID_nwCStreamDispatcher). A dispatcher with a raw handler hands every byte to it
// unparsed instead. Handlers are kept in registration order and never removed; the first that matches
// takes the frame.
//
// A frame arriving one byte at a time and many frames in one read are handled alike: the caller offers
// every byte not consumed yet, and the dispatcher consumes whole frames only. A frame whose length field
// passes NW_MAX_FRAME_LENGTH, or that no handler takes, makes the parse fail (-1); the frames before it in
// the same call stay handled.
//
// Threads: the library thread, with the library mutex held; no lock of its own. Handlers get pointers into
// the caller's bytes, valid only during the call.
class nwCStreamDispatcher : public tzCObject<nwIStreamDispatcher> {
public:
    nwCStreamDispatcher() = default;
    ~nwCStreamDispatcher() override = default;

    tzResult RegisterHandler(std::uint16_t group, std::uint32_t msgId, nwFrameHandler handler,
                             void* context) override;
    // Stores ParseStream's answer in *consumed (when given); NW_S_OK.
    tzResult Parse(const std::uint8_t* data, std::uint32_t length, std::int32_t* consumed) override;

    // Adds a raw handler and switches to raw mode for good. NW_S_OK.
    virtual tzResult RegisterRawHandler(nwRawHandler handler, void* context);

    // Handles frames from the start of the bytes until the data end inside a frame, the dispatcher is
    // stopped or a frame fails: the bytes of the frames handled, or -1.
    virtual std::int32_t ParseStream(const std::uint8_t* data, std::uint32_t length);

    // One frame at the start of the bytes: its size once handled, 0 while it is not whole (or for no
    // bytes at all), -1 when its length field is over the limit or no handler takes it. In raw mode the
    // raw handler's answer.
    virtual std::int32_t ParseFrame(const std::uint8_t* data, std::uint32_t length);

    // Parses nothing more, from the next frame boundary on; never undone. The owning layer stops its
    // dispatcher when the connection shuts down.
    void Stop() { m_stopped = true; }

private:
    struct Handler {
        bool framed = true;
        std::uint16_t group = 0;
        std::uint32_t msgId = 0;
        nwFrameHandler onFrame = nullptr;
        nwRawHandler onBytes = nullptr;
        void* context = nullptr;
    };

    nwFrameHeader m_header; // the header of the frame being parsed
    std::vector<Handler> m_handlers;
    bool m_rawMode = false;
    bool m_stopped = false;
};
