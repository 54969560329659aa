// Stage 2 of split_zip: the disk assignment between the two sorts.
#pragma once

#include "splitter/engine.h"

// Sorts the work list by cost, gives every member that fits a diskette its
// diskette number, reports the fill of the last diskette and sorts the list
// back into central-directory order. ENGINE_DONE (see job.whole_archive),
// or a result for split_zip (ENGINE_FILE_ERROR, ENGINE_SORT_FAILED,
// ENGINE_REPORTED).
EngineResult assign_disks(SplitJob &job);
