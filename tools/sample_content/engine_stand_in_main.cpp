// Stands in for the download engine program in the sample content until the engine program is built: it
// carries a version block (stamped by the build), so the engine update installs it, and when started it
// says at once that it is ready for input (one byte on the descriptor named by HIVEMESH_READY_FD) and ends.
#include <cstdlib>
#include <unistd.h>

int main() {
    if (const char* ready = std::getenv("HIVEMESH_READY_FD"))
        (void)!write(std::atoi(ready), "1", 1);
    return 0;
}
