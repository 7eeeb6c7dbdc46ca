/*
 * Makes the transport's recursive critical sections on the heap and deletes them by resetting
 * their holder.
 */
#include "hivemesh/transport/platform/plf_critical_section.h"

std::unique_ptr<plfCriticalSection> plf_CreateCriticalSection() {
    return std::make_unique<plfCriticalSection>();
}

void plf_DeleteCriticalSection(std::unique_ptr<plfCriticalSection>& section) {
    section.reset();
}
