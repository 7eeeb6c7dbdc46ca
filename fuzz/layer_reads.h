#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

// Makes a fresh instance of the network layer class `classId` (the net classes registered first) into
// `layer` and returns its receive side; aborts when the class cannot be made, since the target would then
// test nothing.
nwIQoSNetStack& CreateLayer(std::uint32_t classId, tzSmartPtr& layer);

// Delivers fuzz input to a protocol layer the way a connection does. The first input byte picks how the
// rest is cut into reads (1 to 64 bytes each); every read reaches the layer's OnReceive together with the
// bytes it left unconsumed before, in a heap block of exactly their size, so that a read past them shows.
// A negative answer closes the connection (the layer's OnShutdown) and nothing more is delivered; consuming
// more than was offered aborts. True when the connection was closed.
bool DeliverAsConnection(nwIQoSNetStack& layer, const std::uint8_t* data, std::size_t size);

} // namespace fuzz_support
