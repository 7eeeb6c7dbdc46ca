#pragma once

#include "port/archive/zip_stream.h"

#include <cstdint>

// The most entries an archive's central directory can hold: the directory's size, as the archive's end
// records give it, divided by the smallest directory record (46 bytes and an empty name). An entry count
// announced beyond it cannot be true; trusting it would let a few bytes keep a caller looping for minutes.
//
// The end records are found the way minizip finds them, so that the size is the one minizip reads: a ZIP64
// locator within the last 64 KiB that leads to a ZIP64 end record, otherwise the last end-of-directory
// record within the last 64 KiB. The size never counts for more than the stream's length. 0 when no end
// record is found.
std::uint64_t ZipDirectoryCapacity(ZipStream& stream);
