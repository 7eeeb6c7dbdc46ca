/*
 * Finds a running child of this process by scanning /proc: each numeric entry's stat line must
 * contain a fixed name text, and the parent id and state after that name decide the match.
 */
#include "bench/engine_child.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

std::optional<pid_t> EngineChild() {
    const std::string parent = std::to_string(getpid());
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name sits in parentheses and may itself hold spaces or ')', so fields are
        // read only after the last ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || text.find("(RAZUrezuzorV32") == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 1));
        std::string state, parentId;
        // After the name come the state, then the parent id; a zombie ("Z") does not count.
        if (fields >> state >> parentId && parentId == parent && state != "Z") {
            return static_cast<pid_t>(std::stol(id));
        }
    }
    return std::nullopt;
}
