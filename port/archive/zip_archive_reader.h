#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A reader of ZIP archives over minizip: opens an archive from memory, a file name or an open file
// descriptor, lists its entries with names made safe for unpacking, and extracts an entry to a file, to an
// open file descriptor or into a memory block. The download library and the application share this reader.
//
// Archives come from the network and are bounded (archive_limits.h):
// - An archive that announces more entries than its central directory can hold is refused at open
//   (ZIPRES_OPEN), one with more entries than the limits allow as well (ZIPRES_REFUSED).
// - The entries are reached by walking the central directory in order; once the walk fails at an entry,
//   that entry and every later one answer ZIPRES_READ at once.
// - Every byte a handle unpacks, in any mode, counts against its cap of unpacked bytes; the extraction that
//   would pass the cap ends with ZIPRES_REFUSED, and no file gets the bytes beyond it.
// - An entry whose name holds a NUL or another control character is refused (ZIPRES_REFUSED): such a name
//   is never handed out, so no caller cuts it short when it makes a path of it.
// - Extraction to a path makes the folders that come from the entry's name one at a time below the
//   caller's folder, and opens them and the file itself without following links (zip_target_file.h).
//
// Threads: a handle is used by one thread at a time; different handles are independent.

// Result codes, kept after every call in g_nZipLastResult.
constexpr std::uint32_t ZIPRES_OK = 0;
constexpr std::uint32_t ZIPRES_OPEN = 0x200;             // archive or target cannot be opened or created
constexpr std::uint32_t ZIPRES_WRITE = 0x400;            // writing the target failed
constexpr std::uint32_t ZIPRES_MORE = 0x600;             // the memory block is full and more data follows
constexpr std::uint32_t ZIPRES_CORRUPT = 0x700;          // local header and directory disagree
constexpr std::uint32_t ZIPRES_READ = 0x800;             // positioning in or reading the archive failed
constexpr std::uint32_t ZIPRES_PASSWORD = 0x1000;        // the entry is encrypted
constexpr std::uint32_t ZIPRES_ARGS = 0x10000;           // null handle, index out of range, unknown mode
constexpr std::uint32_t ZIPRES_HANDLE_KIND = 0x80000;    // the handle is not a reader's
constexpr std::uint32_t ZIPRES_ALREADY_OPEN = 0x1000000; // the reader already has an archive open
constexpr std::uint32_t ZIPRES_SEEK = 0x2000000;    // a file descriptor given to open cannot be positioned
constexpr std::uint32_t ZIPRES_INFLATE = 0x5000000; // decompression failed or the entry ended early
constexpr std::uint32_t ZIPRES_REFUSED = 0x6000000; // an entry name with a control character, or beyond the
                                                    // archive's limits (entries, unpacked bytes)

// Source and target kinds of ZipOpen and ZipExtractEntry.
constexpr std::uint32_t ZIP_MODE_HANDLE = 1; // a pointer to an open file descriptor (int)
constexpr std::uint32_t ZIP_MODE_FILE = 2;   // a NUL-terminated UTF-8 path
constexpr std::uint32_t ZIP_MODE_MEMORY = 3; // a memory block of the given length

// The longest entry name the reader reads, in bytes; a longer name is cut there.
constexpr std::size_t ZIP_MAX_NAME = 259;

// Windows-style attribute bits of an entry.
constexpr std::uint32_t ZIP_ATTR_READONLY = 1;
constexpr std::uint32_t ZIP_ATTR_HIDDEN = 2;
constexpr std::uint32_t ZIP_ATTR_SYSTEM = 4;
constexpr std::uint32_t ZIP_ATTR_DIRECTORY = 16;
constexpr std::uint32_t ZIP_ATTR_ARCHIVE = 32;

// One entry of an archive. Times are FILETIME values (100 ns steps since 1601-01-01 UTC).
struct ZipEntryInfo {
    std::int32_t index = 0; // the entry's index; for index -1 the number of entries
    std::string name;       // UTF-8, relative, '/' between folders, never leading out of its folder
    std::uint32_t attributes = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t lastWriteTime = 0;
    std::int32_t packedSize = 0;
    std::int32_t unpackedSize = 0;
};

class CZipArchiveReader;

// The opaque handle given to callers; made by the open functions, freed by ZipClose.
struct ZipArchiveHandle {
    std::uint32_t kind = 1; // always 1 for a reader
    CZipArchiveReader* reader = nullptr;
};

// The result of the last call of any of the functions below.
extern std::atomic<std::uint32_t> g_nZipLastResult;

// Opens an archive held in memory, without a password. The memory must stay valid until ZipClose.
ZipArchiveHandle* ZipOpenMemory(const void* data, std::uint32_t length);
// Opens an archive from a file descriptor (mode 1, never closed by the reader), a path (mode 2) or a memory
// block (mode 3); the password (or null) is copied. The handle unpacks within the archive limits in force
// now. Null on failure, with the code in g_nZipLastResult.
ZipArchiveHandle* ZipOpen(const void* source, std::uint32_t length, std::uint32_t mode, const char* password);
// Fills `out` with the entry at `index`; index -1 gives the number of entries in out->index.
// ZIPRES_REFUSED for an entry whose name holds a control character.
std::uint32_t ZipGetEntry(ZipArchiveHandle* handle, std::int32_t index, ZipEntryInfo* out);
// Extracts the entry at `index` to the path `target` (mode 2, folders made as needed), to the file
// descriptor *target (mode 1), or into the memory block `target` of `length` bytes (mode 3). A failed
// extraction leaves what it wrote in place.
std::uint32_t ZipExtractEntry(ZipArchiveHandle* handle, std::int32_t index, void* target,
                              std::uint32_t length, std::uint32_t mode);
// Closes the archive and frees the reader and the handle.
std::uint32_t ZipClose(ZipArchiveHandle* handle);

// Closes the archive when the owner goes away.
struct ZipArchiveCloser {
    void operator()(ZipArchiveHandle* handle) const { ZipClose(handle); }
};
using ZipArchivePtr = std::unique_ptr<ZipArchiveHandle, ZipArchiveCloser>;
