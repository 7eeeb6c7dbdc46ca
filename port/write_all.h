#pragma once

#include <cstddef>

namespace port {

// Writes all `size` bytes of `data` to the descriptor, going on after a signal interrupts a write and after
// a short write. False when a write fails (errno tells why) or writes nothing; `written`, when given, then
// holds the bytes that reached the descriptor before.
bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

} // namespace port
