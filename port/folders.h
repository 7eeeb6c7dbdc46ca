#pragma once

#include <string>

namespace port {

// The user's application-data folder: $XDG_DATA_HOME, else $HOME/.local/share, always ending in '/'.
// Empty when it cannot be determined (neither variable holds an absolute path).
std::string applicationDataFolder();

} // namespace port
