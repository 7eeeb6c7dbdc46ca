/*
 * Both writers run the same WriteLoop and differ only in the single-write call: write at the
 * descriptor's position, or pwrite at offset plus the bytes already written.
 */
#include "port/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace port {
namespace {

// Calls `writeSome(bytes, count, done)` until all `size` bytes are written; see writeAll.
template <class WriteSome>
bool WriteLoop(const void* data, std::size_t size, std::size_t* written, WriteSome writeSome) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    bool complete = true;
    while (done < size) {
        const ssize_t n = writeSome(bytes + done, size - done, done);
        // An interrupted write retries without counting anything.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 counts as a failure, so a descriptor that accepts nothing cannot
        // keep the loop spinning.
        if (n <= 0) {
            complete = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // `written` gets the bytes done even when the loop failed.
    if (written != nullptr) {
        *written = done;
    }
    return complete;
}

} // namespace

bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
    return WriteLoop(data, size, written, [fd](const char* bytes, std::size_t count, std::size_t) {
        return ::write(fd, bytes, count);
    });
}

bool writeAllAt(int fd, const void* data, std::size_t size, off_t offset, std::size_t* written) {
    return WriteLoop(data, size, written,
                     [fd, offset](const char* bytes, std::size_t count, std::size_t done) {
                         // Each retry resumes at offset + done; with offset 100 and 40 bytes
                         // written, the next pwrite starts at 140.
                         return ::pwrite(fd, bytes, count, offset + static_cast<off_t>(done));
                     });
}

} // namespace port
