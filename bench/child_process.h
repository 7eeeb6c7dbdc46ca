#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The programs the benchmark starts from PATH (curl, aria2c, nginx), with the arguments as they are (no
// shell) and this process's environment.

// Starts `arguments[0]` with the rest as its arguments; the child's id, or -1 with the reason on stderr.
pid_t StartProgram(std::vector<std::string> arguments);

// Waits until the child ends; true when it exited with status 0, else says on stderr, under `who`, how
// it ended.
bool WaitForExit(pid_t child, const char* who);

// Whether a folder of PATH holds an executable `program`.
bool OnPath(const std::string& program);
