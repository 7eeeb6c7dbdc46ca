#pragma once

#include <cstddef>
#include <sys/types.h>

namespace port {

// Writes all `size` bytes of `data` to the descriptor, going on after a signal interrupts a write and after
// a short write. False when a write fails (errno tells why) or writes nothing; `written`, when given, then
// holds the bytes that reached the descriptor before.
bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// The same at `offset` in the file, whatever the descriptor's position (pwrite): the bytes land where they
// belong, whatever the file's end is meanwhile.
bool writeAllAt(int fd, const void* data, std::size_t size, off_t offset, std::size_t* written = nullptr);

} // namespace port
