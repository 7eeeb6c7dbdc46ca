// Frames from a peer through the stream dispatcher and the bounded frame reader.
//
// The first input byte picks how the rest is cut into reads (1 to 64 bytes each); the rest is the byte
// stream. It is delivered twice, in those reads and in one read, to dispatchers whose handlers decode the
// bodies with nwFrameReader the way the framed protocols do (fixed fields, NUL-terminated texts, an entry
// array sized from a count on the wire). Both deliveries must handle the same frames and end alike; an
// entry count must never size an array beyond what the body holds.

#include "hivemesh/transport/net/nw_frame.h"
#include "hivemesh/transport/net/nw_stream_dispatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the handlers made of the frames, in order.
struct Decoded {
    std::vector<std::string> frames;
};

// A body with an entry count: u32 count, then entries of 65 fixed bytes and a text each.
void DecodeEntries(const std::uint8_t* body, std::uint32_t length, void* decoded) {
    nwFrameReader reader(body, length);
    std::uint32_t count = 0;
    reader.U32(count);
    constexpr std::uint32_t kEntryBytes = 65;
    const std::uint32_t bounded = reader.BoundedCount(count, kEntryBytes);
    if (static_cast<std::uint64_t>(bounded) * kEntryBytes > length) {
        std::abort(); // the count would size the array beyond the body
    }
    std::vector<std::string> entries(bounded);
    for (std::string& entry : entries) {
        std::uint8_t fixed[kEntryBytes];
        const char* text = nullptr;
        if (!reader.Bytes(fixed, sizeof fixed) || !reader.Text(text)) {
            break;
        }
        entry = text;
    }
    static_cast<Decoded*>(decoded)->frames.push_back("entries:" + std::to_string(reader.Ok()) + ":" +
                                                     std::to_string(entries.size()));
}

// A body of fixed fields: u32, u64, a 33-byte text field and a NUL-terminated text.
void DecodeFields(const std::uint8_t* body, std::uint32_t length, void* decoded) {
    nwFrameReader reader(body, length);
    std::uint32_t id = 0;
    std::uint64_t bytes = 0;
    char name[33];
    const char* url = "";
    reader.U32(id);
    reader.U64(bytes);
    if (reader.FixedText(name, sizeof name) && name[sizeof name - 1] != '\0') {
        std::abort(); // a fixed field always ends in a NUL
    }
    reader.Text(url);
    static_cast<Decoded*>(decoded)->frames.push_back("fields:" + std::to_string(reader.Ok()) + ":" +
                                                     std::to_string(id) + ":" + std::string(url));
}

// A body of one status byte.
void DecodeStatus(const std::uint8_t* body, std::uint32_t length, void* decoded) {
    nwFrameReader reader(body, length);
    std::uint8_t status = 0;
    const bool read = reader.U8(status);
    static_cast<Decoded*>(decoded)->frames.push_back("status:" + std::to_string(read) + ":" +
                                                     std::to_string(status));
}

void Register(nwCStreamDispatcher& dispatcher, Decoded& decoded) {
    dispatcher.RegisterHandler(NW_GROUP_LOCAL_ENGINE, 5, &DecodeEntries, &decoded);
    dispatcher.RegisterHandler(NW_GROUP_LOCAL_ENGINE, 15, &DecodeFields, &decoded);
    dispatcher.RegisterHandler(NW_GROUP_LOCAL_ENGINE_JOB, 14, &DecodeFields, &decoded);
    dispatcher.RegisterHandler(NW_GROUP_AGENT, 131, &DecodeStatus, &decoded);
}

// Delivers the stream in reads of `chunk` bytes, offering what was not consumed again with the next
// read, as a connection does; each offer is a heap block of exactly its size, so that a read past it
// shows. False once the dispatcher refused the stream.
bool Deliver(const std::uint8_t* data, std::size_t size, std::size_t chunk, Decoded& decoded) {
    nwCStreamDispatcher dispatcher;
    Register(dispatcher, decoded);
    std::vector<std::uint8_t> pending;
    for (std::size_t offset = 0; offset < size; offset += chunk) {
        const std::size_t take = std::min(chunk, size - offset);
        pending.insert(pending.end(), data + offset, data + offset + take);
        const std::unique_ptr<std::uint8_t[]> offer(new std::uint8_t[pending.size()]);
        std::copy(pending.begin(), pending.end(), offer.get());
        const std::int32_t consumed =
            dispatcher.ParseStream(offer.get(), static_cast<std::uint32_t>(pending.size()));
        if (consumed < 0) {
            return false;
        }
        if (static_cast<std::size_t>(consumed) > pending.size()) {
            std::abort();
        }
        pending.erase(pending.begin(), pending.begin() + consumed);
    }
    // What waits for more bytes is a frame under way: a length field over the limit is refused at once,
    // never waited for.
    nwFrameHeader header;
    if (nwReadFrameHeader(pending.data(), static_cast<std::uint32_t>(pending.size()), header) &&
        header.length > NW_MAX_FRAME_LENGTH) {
        std::abort();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 64;
    Decoded split;
    Decoded whole;
    const bool splitAccepted = Deliver(data + 1, size - 1, chunk, split);
    const bool wholeAccepted = Deliver(data + 1, size - 1, size, whole);
    if (splitAccepted != wholeAccepted || split.frames != whole.frames) {
        std::abort(); // a frame cut across reads must decode as it does in one read
    }
    return 0;
}
