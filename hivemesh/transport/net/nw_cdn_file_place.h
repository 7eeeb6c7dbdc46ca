#pragma once

#include <string_view>

// Where the download engine may write a file of a job: the job's folder followed by the file's name. Both
// come from the library's callers and travel to a separate program, which writes the file there, so the
// place is checked on both sides of the connection: the client layer refuses to send a file whose place
// fails the check, and the engine refuses to write one.
//
// The rules are the job's own: the name is a plain name (not empty, not "." or "..", no '/', '\' or control
// character), so the file stays directly inside its folder. The folder is absolute and ends with '/' (the
// engine runs from another working folder than the library, and folder + name must be the file's path),
// holds no "." or ".." part and no control character. Folder + name fits the 260-byte path field of the
// completion message (at most 259 bytes), so the engine can report exactly the path it was given.
bool nwIsEngineFilePlace(std::string_view folder, std::string_view fileName);
