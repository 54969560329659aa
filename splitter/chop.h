// Chopping: the long-member file cut into labelled segments across
// diskettes, and the chop mode's engine.
#pragma once

#include "splitter/engine.h"

// The long-member file, after the ordinary pieces. ENGINE_DONE (job.failed
// set when a segment could not be made or delivered), ENGINE_FILE_ERROR,
// ENGINE_REPORTED or ENGINE_GAVE_UP. The temporary piece is left to the
// caller.
EngineResult deliver_long_file(SplitJob &job);

// The chop mode's engine: the archive cut into raw parts of diskette size
// (or copied whole when it fits the first diskette); it writes back
// disk_fill. ENGINE_DONE, ENGINE_FILE_ERROR, ENGINE_REPORTED or
// ENGINE_GAVE_UP.
EngineResult chop_zip(Settings &settings, RunValues &run, TargetDisk &disk);
