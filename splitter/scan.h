// Stage 1 of split_zip: the member scan into the work list.
#pragma once

#include "splitter/engine.h"

// Reads the archive's central directory into the work list job.lists.work(),
// with every member's cost and the question about members that fit no
// diskette. ENGINE_DONE, or a result for split_zip (ENGINE_BAD_FORMAT,
// ENGINE_FILE_ERROR, ENGINE_REPORTED; ENGINE_QUIT or ENGINE_CANCELLED at a
// q or c answer to the over-long question).
EngineResult scan_members(SplitJob &job);
