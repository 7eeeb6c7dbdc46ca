#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace content_server {

struct Options {
    std::filesystem::path root;
    std::uint16_t port = 0;
    std::string bindAddress = "127.0.0.1";
};

inline constexpr const char* kUsage =
    "usage: falmire-content-server --root <folder> [--port N] [--bind 127.0.0.1]";

// Reads "--root <folder> [--port N] [--bind <IPv4 address>]"; nothing (with a message in `error`) when an
// option is unknown, lacks its value, or the root is missing.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error);

} // namespace content_server
