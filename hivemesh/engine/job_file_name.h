#pragma once

#include <string_view>

// True when `name` can only name an entry directly inside its folder: not empty, not "." or "..", and
// free of separators ('/' and '\') and control characters. File names come from URLs and file lists
// out of the network; anything else could place a file outside the folder the user chose.
bool IsPlainFileName(std::string_view name);
