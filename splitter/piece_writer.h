// The piece writer: one piece ZIP, or the spanned long-member file, into the
// temporary piece file.
#pragma once

#include "splitter/engine.h"

// Results of write_piece.
enum PieceResult : int {
  PIECE_DONE = 0,
  PIECE_FILE_ERROR,      // the temporary piece could not be created (reported)
  PIECE_WRITE_FAILED,    // reading the source or writing the piece failed
};

// Builds piece `piece_no` (-1: the long-member file, whose first segment
// holds `first_room` bytes) into piece_temp_path, showing it as
// job.dest_name. job.table holds the work list in central-directory order
// with its diskette index; job.zip is open and stays open.
PieceResult write_piece(SplitJob &job, int32_t piece_no, int32_t first_room);
