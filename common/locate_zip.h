// Finding the ZIP records in a file: the first local header (stepping over a
// self-extractor's program stub) and the end of central directory record.
#pragma once

#include <cstdint>
#include <vector>

#include "common/zip_records.h"
#include "dos/dos.h"

// needs_zip64: a size, offset or count does not fit its field (a member or
// the archive over 4 GB, more than 65,535 entries).
enum class LocateStatus { found, no_local_header, bad_record, cut_short, needs_zip64 };

struct LocateResult {
  LocateStatus status = LocateStatus::no_local_header;
  int32_t zip_start = 0;        // file position of the first local header
  int32_t end_record_pos = 0;   // file position of the end record
  // Its 22 bytes; a field that holds a ZIP64 mark has the value of the
  // ZIP64 end record in front of it.
  unsigned char end_record[zip::END_LEN] = {};
  // File position where the central directory ends: the ZIP64 end record
  // when there is one, else the end record.
  int32_t cd_end = 0;
  // What the archive's offsets leave out: 0 when they are file positions
  // (a plain archive, or a self-extractor whose offsets count its stub);
  // the stub's length when a stub was put in front of an archive whose
  // offsets count from its own first byte.
  int32_t offset_base = 0;
  int32_t cd_offset() const { return int32_t(zip::get32(end_record + zip::END_CD_OFFSET)); }
  // File position of the central directory.
  int32_t cd_position() const { return cd_offset() + offset_base; }
  unsigned comment_length() const { return unsigned(zip::end_tail(end_record)); }
  // The central directory the record walk met: the file position of the run
  // of central headers right in front of the end record (the end record's
  // own position when there is none) and the number of headers in it.
  int32_t walked_cd_pos = 0;
  uint32_t walked_entries = 0;
  // True when a header of that directory carries a ZIP64 mark (0xFFFFFFFF
  // for a size or the local header's offset, 0xFFFF for the disk) whose
  // value the ZIP64 block of its extra field does not hold.
  bool walked_zip64_mark = false;
  // True when the end record's directory offset, size and both entry counts
  // describe that directory, as a reader that goes by the end record needs.
  bool end_record_describes_directory() const;
};

// A local header the record walk met: where it stands, its fixed part, and
// the values its fields and its extra field's ZIP64 block give.
struct WalkedHeader {
  int32_t pos = 0;
  unsigned char local[zip::LOCAL_LEN] = {};
  zip::Zip64Values values;
};

// Reads `stream` from offset 0: signature search, then the record walk.
// When the walk from the first signature fails (a stub that holds the
// signature's bytes), it is walked again from the first local header that
// the central directory names, found from the end of the file. A local
// header with bit 3 (sizes in a data descriptor) is passed with the
// compressed size and CRC-32 of its central header, found from the end of the
// file, and the descriptor behind its data. A field that holds a ZIP64 mark
// is taken from the ZIP64 block of its header's extra field, or from the
// ZIP64 end record. On `found` the stream stands at the first byte of the
// archive comment. Prints nothing. With `headers`, every local header the
// walk that found the archive met is added to it, in file order.
LocateResult locate_zip(dos::Stream *stream, std::vector<WalkedHeader> *headers = nullptr);

// One member's record as its central header describes it: local header,
// name, extra field, data and, with bit 3, the data descriptor.
struct MemberRecord {
  int32_t local_pos = 0;                   // file position of the local header
  unsigned char local[zip::LOCAL_LEN] = {};  // the local header as it stands
  uint32_t data_size = 0;                  // compressed size
  int descriptor = 0;                      // 0, 12 or 16 (20 or 24 with a ZIP64 block)
  bool zip64 = false;                      // the local header holds a ZIP64 block
  int64_t length = 0;                      // 30 + name + extra + data + descriptor
};

// Reads the local header that central header `cen` with its extra field
// `extra` (`extra_len` bytes) names (its offset plus `offset_base`), or
// takes it from `headers` (those the walk met) when it is there, and, for a
// member with bit 3, the descriptor behind the data. False when the record
// is not what the central header says: no local header there, bit 3 set in
// one header only, sizes that disagree, a ZIP64 mark without its value or
// with one that does not fit, a descriptor that does not match. The stream's
// position is left anywhere.
bool read_member_record(dos::Stream *stream, const unsigned char *cen, const unsigned char *extra,
                        size_t extra_len, int32_t offset_base, MemberRecord &out,
                        const std::vector<WalkedHeader> *headers = nullptr);
