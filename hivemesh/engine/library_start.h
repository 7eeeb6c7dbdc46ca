#pragma once

#include <chrono>

class CJobManager;

// The job manager of the current library start, once Hivemesh_InitializeEX has initialised it; null when
// the library is not started, when the start timed out or made no manager, and after Hivemesh_Finalize.
// Application thread only, like every Hivemesh_ function.
CJobManager* GetStartedJobManager();

// Test seam: how long Hivemesh_InitializeEX waits for the library thread's start (3000 ms unless changed).
void SetLibraryStartWaitForTesting(std::chrono::milliseconds limit);
