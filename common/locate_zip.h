// Finding the ZIP records in a file: the first local header (stepping over a
// self-extractor's program stub) and the end of central directory record.
#pragma once

#include <cstdint>

#include "common/zip_records.h"
#include "dos/dos.h"

enum class LocateStatus { found, no_local_header, bad_record, cut_short };

struct LocateResult {
  LocateStatus status = LocateStatus::no_local_header;
  int32_t zip_start = 0;        // file position of the first local header
  int32_t end_record_pos = 0;   // file position of the end record
  unsigned char end_record[zip::END_LEN] = {};  // its 22 bytes
  int32_t cd_offset() const { return int32_t(zip::get32(end_record + zip::END_CD_OFFSET)); }
  unsigned comment_length() const { return zip::get16(end_record + zip::END_COMMENT_LEN); }
};

// Reads `stream` from offset 0: signature search, then the record walk.
// On `found` the stream stands at the first byte of the archive comment.
// Prints nothing.
LocateResult locate_zip(dos::Stream *stream);
