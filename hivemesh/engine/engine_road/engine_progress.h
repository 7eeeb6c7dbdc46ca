#pragma once

#include "hivemesh/engine/hivemesh.h"

#include <memory>
#include <vector>

class CSpeedRing;
struct JobFileEntry;
struct nwCDNJobProgress;

// The progress record of a job from one progress message of the download engine. The head gives the
// job's totals, bytes, files and elapsed seconds; the head's speed goes into `jobRing` and the record's
// speed is that ring's average; the first entry (when there is one) gives the file's figures, its speed
// going into `fileRing` likewise. Percentages are done x 100 / total, 0 when either is 0 or less; the
// remaining seconds divide by 1 while the average is 0. The file in progress is the files-done count,
// capped at the job's last file, and its name the first 65 characters of that file's name.
HIVEMESH_JOB_PROGRESS BuildEngineProgress(const nwCDNJobProgress& message,
                                          const std::vector<std::unique_ptr<JobFileEntry>>& files,
                                          CSpeedRing& jobRing, CSpeedRing& fileRing);
