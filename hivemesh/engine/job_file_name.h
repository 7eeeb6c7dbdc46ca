#pragma once

#include <string>
#include <string_view>

// True when `name` can only name an entry directly inside its folder: not empty, not "." or "..", and
// free of separators ('/' and '\') and control characters. File names come from URLs and file lists
// out of the network; anything else could place a file outside the folder the user chose.
bool IsPlainFileName(std::string_view name);

// The folder text of a job's files as the library uses it everywhere: every '\' turned into '/' and a '/'
// at its end. The job manager makes this folder and the job stores it, so both must see the same text.
// An empty text stays empty.
std::string ToJobFolder(std::string_view folder);
