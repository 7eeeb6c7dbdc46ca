// A small program that the update tests stamp with version blocks and put in the engine folder. Started,
// it writes its ready byte to the descriptor named by HIVEMESH_READY_FD, when there is one, and ends.
#include <cstdlib>
#include <unistd.h>

int main() {
    if (const char* ready = std::getenv("HIVEMESH_READY_FD"))
        (void)!write(std::atoi(ready), "1", 1);
    return 0;
}
