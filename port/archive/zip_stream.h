#pragma once

#include <cstddef>
#include <cstdint>
#include <minizip/ioapi.h>

// The input under minizip: an open file descriptor or a memory block. minizip is opened with the stream's
// address as its "file name" and reaches the stream through the functions of FillZipStreamFunctions.
struct ZipStream {
    bool isHandle = false;
    bool canSeek = false;
    int fd = -1;
    bool readError = false;
    std::uint64_t initialOffset = 0; // the descriptor's position at open; later positions are relative to it
    bool closeAtEnd = false;         // true only when the reader opened the file itself
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t position = 0;

    ZipStream() = default;
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;
    ~ZipStream();

    // Closes the descriptor when the reader opened it.
    void CloseOwnedFile();

    // The archive's length as minizip sees it: from the start (the initial offset of a descriptor) to the
    // end; 0 when it cannot be told.
    std::uint64_t Length();
    // Reads up to `size` bytes at `offset` from the archive's start, as minizip would; the number read.
    // Moves the stream's position, which minizip sets again before each of its own reads.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
};

// The minizip file functions that read a ZipStream.
void FillZipStreamFunctions(zlib_filefunc64_def& functions);
