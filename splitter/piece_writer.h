// The piece writer: one piece ZIP, or the spanned long-member file, into the
// temporary piece file.
#pragma once

#include "splitter/engine.h"

// Results of write_piece.
enum PieceResult : int {
  PIECE_DONE = 0,
  PIECE_FILE_ERROR,      // the temporary piece could not be created (reported)
  // The piece could not be written for want of room (its file and the
  // reason reported; "no room" is said at the end), or for a reason not
  // known (nothing reported).
  PIECE_WRITE_FAILED,
  // The source could not be read, or the piece written for another
  // reason than a full disk: the file, reading or writing and the
  // system's reason reported, nothing to add.
  PIECE_FAILED,
};


// Builds piece `piece_no` (-1: the long-member file, whose first segment
// holds `first_room` bytes) into piece_temp_path, showing it as
// job.dest_name. job.table holds the work list in central-directory order
// with its diskette index; job.zip is open and stays open.
PieceResult write_piece(SplitJob &job, int32_t piece_no, int32_t first_room);
