// The chunked-body decoder fed as the HTTP client layer feeds it: the bytes it has not read yet are offered
// again with the next ones. The body is decoded whole and cut into pieces of 1 and 7 bytes; every cut must
// give the same body and the same end, and no step may point past the bytes it was given.

#include "fuzz/require.h"
#include "hivemesh/transport/net/nw_http_chunked_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz_support::Require;
using Result = nwCHttpChunkedDecoder::Result;

struct Decoded {
    std::string body;
    Result end = Result::NeedMore;

    bool operator==(const Decoded&) const = default;
};

Decoded Decode(const std::string& input, std::size_t piece) {
    nwCHttpChunkedDecoder decoder;
    Decoded out;
    std::string pending; // offered again with the next piece
    for (std::size_t at = 0; at < input.size() && out.end == Result::NeedMore; at += piece) {
        pending.append(input, at, piece);
        while (true) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending.data());
            const auto length = static_cast<std::uint32_t>(pending.size());
            const nwCHttpChunkedDecoder::Step step = decoder.Next(bytes, length);
            Require(step.framing <= length, "the framing lies within the bytes given");
            Require(step.available <= length - step.framing, "chunk data lies within the bytes given");
            if (step.result != Result::Data) {
                Require(step.available == 0, "only a data step offers data");
                pending.erase(0, step.framing);
                out.end = step.result;
                break;
            }
            Require(step.available > 0, "a data step offers data");
            out.body.append(pending, step.framing, step.available);
            decoder.DataConsumed(step.available);
            pending.erase(0, step.framing + step.available);
        }
    }
    Require(decoder.Done() == (out.end == Result::Done), "the decoder knows when the body ended");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Decoded whole = Decode(input, input.size() + 1);
    Require(Decode(input, 1) == whole, "byte by byte decodes as the whole");
    Require(Decode(input, 7) == whole, "7-byte pieces decode as the whole");
    Require(whole.body.size() <= size, "the body is never longer than its input");
    return 0;
}
