#pragma once

#include <cstdint>
#include <string>

// The engine's side of partly downloaded files (nw_cdn_part_file.h): a file downloads into its part file,
// which takes the file's name only once it is complete.

// What a file's place holds before its download is added.
enum class EnginePartStart {
    Download, // aria2 takes it from here: a vouched part file, a contiguous prefix moved into the part
              // file's name, or nothing
    Complete, // the file's own name holds the whole file already (its size as the job gives it)
    Refused,  // the place holds something that is not a regular file (a link, a folder)
};

// Makes the file's place ready for aria2 at the part file's name. A part file whose control file vouches
// for it stays as it is, so that aria2 resumes its pieces; anything else the engine left is folded into the
// file's own name first (nwSettleEnginePart), and a file there then moves to the part file's name, where
// aria2 continues it from its length (it is a contiguous prefix) or finds it whole.
EnginePartStart PrepareEnginePart(const std::string& path, std::int64_t knownSize);

// The part file of a completed download takes the file's name; false when it cannot.
bool FinishEnginePart(const std::string& path);

// "Start over": the file, its part file and the control file go, so that the download begins at byte 0.
void RemoveEngineFiles(const std::string& path);
