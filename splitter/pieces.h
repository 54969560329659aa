// Stage 3 of split_zip: the pieces, one per diskette, or the archive copied
// whole when it needs no dividing.
#pragma once

#include "splitter/engine.h"

// For every diskette the prompt, PKUNZIP.EXE, the piece written, converted
// by ZIP2EXE and delivered. ENGINE_DONE (job.failed set when a piece could
// not be made or delivered: the pieces after it are not), or the result
// that ends split_zip (ENGINE_FILE_ERROR, ENGINE_REPORTED, ENGINE_GAVE_UP,
// also when the user kept an existing file that a piece would replace).
// job.zip and job.table stay for the long-member file.
EngineResult deliver_pieces(SplitJob &job);

// The archive copied as it is (no dividing needed). split_zip's result.
EngineResult deliver_whole(SplitJob &job);
