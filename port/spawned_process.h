#pragma once

#include "port/launcher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port {

// Starts file with posix_spawn and hands it the write end of a fresh ready pipe. Gives the started
// program, or nullptr with error set to the system error number of the failure.
std::unique_ptr<StartedProcess> spawnProcess(const std::string& file,
                                             const std::vector<std::string>& arguments, std::uint32_t& error);

} // namespace port
