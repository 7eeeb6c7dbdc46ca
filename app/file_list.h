#pragma once

#include "hivemesh/engine/hivemesh.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The file list: 8-bit text, one entry per line (CR LF or LF), each a complete URL or a path relative to
// the folder of the built-in file-list URL.

// Lines of this many bytes or more are refused.
inline constexpr std::uint64_t kMaxFileListLineBytes = 1024;

// Called for a refused over-long line with its length in bytes; the caller tells the user and ends.
using OverlongLineHandler = std::function<void(std::uint64_t length)>;

// Turns one line (bytes `start` to `start + length - 1` of `data`) into an entry of `urls`: trimmed, kept
// as it is when it is a complete URL, else prefixed with the built-in list folder. Returns 1 when an entry
// was added, 0 for a blank or over-long line (the latter reported to `onOverlong` first).
int AddFileListLine(const char* data, std::uint64_t start, std::uint64_t length,
                    std::vector<std::string>& urls, const OverlongLineHandler& onOverlong);

// Splits the downloaded list into lines and adds each non-empty one in order. A last line without a line
// end is taken only when it has more than 2 bytes.
void ParseFileList(const HIVEMESH_DATA_BUFFER& buffer, std::vector<std::string>& urls,
                   const OverlongLineHandler& onOverlong);

// Whether `text` is a complete URL (a scheme, "://" and a host), as opposed to a relative path.
bool IsCompleteUrl(const std::string& text);

// The built-in file-list URL up to and including its last '/'.
std::string BuiltInFileListFolder();

// The box text for an over-long line.
std::string FileListLineLengthErrorText(std::uint64_t length);
