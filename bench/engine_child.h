#pragma once

#include <optional>
#include <sys/types.h>

// The id of this process's child that runs the engine program (the library starts it), or nothing.
std::optional<pid_t> EngineChild();
