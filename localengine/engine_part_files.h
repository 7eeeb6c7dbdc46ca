#pragma once

#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include <cstdint>
#include <string>

// The engine's side of partly downloaded files (nw_cdn_part_file.h): a file downloads into its part file in
// the folder's part folder, which takes the file's name only once it is complete. Whatever moment a
// download ends at, the file keeps at least the served bytes it held before: the file's own bytes move into
// the part file with a record of them written first, and come back from there.

// What a file's place holds before its download is added.
enum class EnginePartStart {
    Download, // aria2 takes it from the part file: its control file names what is there, or the part file
              // is a contiguous prefix (possibly empty) that aria2 continues from its length
    Complete, // the file's own name holds the whole file already (its size as the job gives it)
    Refused,  // the file's own name holds something that is not this user's regular file
};

// How a file's download begins.
struct EnginePartReady {
    EnginePartStart start = EnginePartStart::Download;
    std::uint64_t held = 0; // Download: the bytes from byte 0 on that the part file holds already
};

// Makes the part file of `name` ready for aria2. A part file that vouches for more bytes than the file's own
// name holds as a prefix (wherever in the file its record names them) goes on: with its total known, from
// aria2's control file written from its record; else cut back to what it vouches for from byte 0 on.
// Otherwise the file's own bytes, if any, move into the part file. Where the file's size is known
// (`knownSize` above 0), a record of another size vouches for nothing, and a file's own name that holds more
// than that size is no prefix: the download starts from byte 0 and the name is left as it is until the
// download replaces it. `fromStart` (the client's "start over"): the part folder's files of `name` go and
// aria2 starts from byte 0; the file's own name is left alone until the download replaces it.
EnginePartReady PrepareEnginePart(const nwEnginePartFolder& folder, const std::string& name,
                                  std::int64_t knownSize, bool fromStart);

// The part file of a completed download takes the file's name; false when it cannot: the file's own name
// held by something that is not this user's regular file, or a part file of another length than the file's
// size where it is known (`knownSize` above 0: the server's file is not the job's, and no file of another
// length counts complete). The name is on disk once the folder is
// flushed: until then an end of the engine may leave the part file, which its record then vouches for, so
// what was beside it goes only after that flush (nwDropEnginePart).
bool FinishEnginePart(const nwEnginePartFolder& folder, const std::string& name, std::int64_t knownSize);
