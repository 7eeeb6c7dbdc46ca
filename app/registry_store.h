#pragma once

#include <string>

// The one value the downloader keeps for the user: a small INI-style store in the user's configuration
// folder ($XDG_CONFIG_HOME, else $HOME/.config) standing in for the system registry.

// The key under which the download folder is kept, as a path below the configuration folder.
inline constexpr char kDownloadPathKey[] = "Tesvar Inc./DownloadPath";

// The file that holds `key` ("<config folder>/<key>.ini"); empty when no configuration folder is known.
std::string RegistryKeyFile(const std::string& key);

// The name under which a value is stored: '%', '/' and '\' are written as %25, %2F and %5C, so that a
// name holding separators stays one value instead of becoming groups.
std::string EscapeRegistryValueName(const std::string& name);

// Writes a string value under `key`; false when the store cannot be written (callers may ignore it).
bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& value);
