/*
 * minizip I/O callbacks over a ZipStream that is either an open file descriptor or a memory block.
 * minizip's "file name" is the stream's address, which OpenStream returns as the opaque stream
 * that every later callback receives. Read, tell and seek branch on isHandle, and descriptor
 * positions are counted from initialOffset. Writes are refused, close releases only a descriptor
 * the stream owns, and only descriptor reads can report an error. Length and ReadAt call the same
 * callbacks, so they see the offsets minizip sees.
 */
#include "port/archive/zip_stream.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// The answers of a descriptor that cannot be positioned and of an unknown origin.
constexpr long kSeekNotPossible = 29;
constexpr long kSeekBadOrigin = 19;

ZipStream* StreamOf(voidpf stream) {
    return static_cast<ZipStream*>(stream);
}

// The mode is ignored because the stream is only ever read.
voidpf ZCALLBACK OpenStream(voidpf, const void* filename, int) {
    return const_cast<void*>(filename);
}

uLong ZCALLBACK ReadStream(voidpf, voidpf opaqueStream, void* buffer, uLong size) {
    ZipStream& stream = *StreamOf(opaqueStream);
    if (stream.isHandle) {
        std::size_t done = 0;
        // Reads repeat until `size` bytes arrive or end of file; a failing read stops the loop
        // with readError set and returns the bytes got so far.
        while (done < size) {
            const ssize_t got = read(stream.fd, static_cast<char*>(buffer) + done, size - done);
            if (got < 0) {
                stream.readError = true;
                break;
            }
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }
    // Any position at or past the end, which SeekStream can set, reads nothing.
    if (stream.position >= stream.length)
        return 0;
    // Example: length 100, position 90, size 32 gives count 10 and leaves position at 100.
    const uLong count = std::min<uLong>(size, stream.length - stream.position);
    std::memcpy(buffer, stream.data + stream.position, count);
    stream.position += static_cast<std::uint32_t>(count);
    return count;
}

// Reports 0 bytes written for any request.
uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf opaqueStream) {
    const ZipStream& stream = *StreamOf(opaqueStream);
    if (!stream.isHandle)
        return stream.position;
    if (!stream.canSeek)
        return 0;
    const off_t at = lseek(stream.fd, 0, SEEK_CUR);
    // Example: initialOffset 512 and a descriptor at 1536 tell 1024; a failed lseek tells 0.
    return at < 0 ? 0 : static_cast<ZPOS64_T>(at) - stream.initialOffset;
}

long ZCALLBACK SeekStream(voidpf, voidpf opaqueStream, ZPOS64_T offset, int origin) {
    ZipStream& stream = *StreamOf(opaqueStream);
    if (stream.isHandle) {
        if (!stream.canSeek)
            return kSeekNotPossible;
        off_t result = -1;
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            // Only SEEK_SET adds initialOffset; SEEK_CUR is already relative and SEEK_END counts
            // from the file's end.
            result = lseek(stream.fd, static_cast<off_t>(offset + stream.initialOffset), SEEK_SET);
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            result = lseek(stream.fd, static_cast<off_t>(offset), SEEK_CUR);
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            result = lseek(stream.fd, static_cast<off_t>(offset), SEEK_END);
            break;
        default:
            return kSeekBadOrigin;
        }
        return result < 0 ? -1 : 0;
    }
    // The block's position is 32 bits wide, so the offset is narrowed to it.
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        stream.position = static_cast<std::uint32_t>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        stream.position += static_cast<std::uint32_t>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        stream.position = stream.length + static_cast<std::uint32_t>(offset);
        break;
    default:
        break;
    }
    return 0;
}

int ZCALLBACK CloseStream(voidpf, voidpf opaqueStream) {
    // The ZipStream itself stays alive; its destructor calls CloseOwnedFile again.
    StreamOf(opaqueStream)->CloseOwnedFile();
    return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf opaqueStream) {
    const ZipStream& stream = *StreamOf(opaqueStream);
    return stream.isHandle && stream.readError ? 1 : 0;
}

} // namespace

ZipStream::~ZipStream() {
    CloseOwnedFile();
}

// Resetting fd to -1 makes a later call, such as the destructor's after CloseStream, do nothing.
void ZipStream::CloseOwnedFile() {
    if (closeAtEnd && fd >= 0) {
        close(fd);
        fd = -1;
    }
}

std::uint64_t ZipStream::Length() {
    // Leaves the position at the end, so a descriptor yields its size minus initialOffset.
    if (SeekStream(nullptr, this, 0, ZLIB_FILEFUNC_SEEK_END) != 0)
        return 0;
    return TellStream(nullptr, this);
}

std::size_t ZipStream::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    if (SeekStream(nullptr, this, offset, ZLIB_FILEFUNC_SEEK_SET) != 0)
        return 0;
    return ReadStream(nullptr, this, buffer, size);
}

void FillZipStreamFunctions(zlib_filefunc64_def& functions) {
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = StreamError;
    // No callback reads the opaque argument.
    functions.opaque = nullptr;
}
