#pragma once

#include <string>

// The version text of a program file, read from its version block (port/version_info.h).

// The "FileVersion" string of the program at `path`, from the string table that its first translation
// names when the translation table holds exactly one entry, else from the table of the user's language
// with code page 1200 ("%04X04B0"). True with `out` set (empty for an empty value) when that string exists;
// false with `out` untouched when the path is empty, no file is there, it has no version block, or the
// translation table or the string is missing.
bool GetFileVersionString(const std::string& path, std::string& out);

// GetFileVersionString of the engine program in the engine folder.
bool GetEngineVersion(std::string& out);
