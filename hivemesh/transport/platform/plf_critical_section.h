#pragma once

#include <memory>
#include <mutex>

// The transport's critical section: a recursive lock, so that the thread holding it may take it again.
using plfCriticalSection = std::recursive_mutex;

// A new critical section, ready for use.
std::unique_ptr<plfCriticalSection> plf_CreateCriticalSection();

// Deletes the critical section (it must not be held) and empties the holder.
void plf_DeleteCriticalSection(std::unique_ptr<plfCriticalSection>& section);
