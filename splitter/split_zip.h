// The split engine: scan, assignment, pieces, long-member file.
#pragma once

#include "splitter/state.h"
#include "splitter/target_disk.h"

// Divides the archive the run values name into pieces that fit the
// diskettes of `disk`, and writes back disk_fill. The archive is closed and
// the work lists ended once, whatever way the stages ended. ENGINE_DONE, or
// the result the main loop maps.
EngineResult split_zip(Settings &settings, RunValues &run, TargetDisk &disk);
