#pragma once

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
};

// The minizip file functions that read a ZipStream.
void FillZipStreamFunctions(zlib_filefunc64_def& functions);
