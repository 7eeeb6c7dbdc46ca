#pragma once

#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/aria2_downloads.h"
#include "localengine/engine_jobs.h"

#include <cstdint>

// The progress message of a running job, as the client's user reads it:
// - total bytes: the job's total from the first message on: the sizes the job gives, the sizes aria2
//   learned for the files it ran, the sizes on disk of the finished ones; a file of unknown size joins
//   once aria2 learns it;
// - bytes done: the finished files and the finished pieces of the running ones (what a resume found on
//   disk included); never less than in the message before, and never more than the total;
// - speed: the bytes the running downloads move per second now;
// - the first entry: the running file that comes first in the job's order.
// The work is in proportion to the files aria2 runs, not to the job's size.
nwFrame EncodeJobProgress(EngineJob& job, Aria2Downloads& downloads, std::uint64_t elapsedSeconds);
