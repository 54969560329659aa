// The ZIP records both programs read and write: signatures, fixed-part
// lengths and field offsets, named after PKWARE's application note, with
// little-endian get/put helpers. Records are handled as byte images, never as
// packed structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

// Signature bytes: "PK" followed by two small numbers.
inline constexpr unsigned char SIG_P = 0x50, SIG_K = 0x4B;
inline constexpr unsigned char KIND_CENTRAL = 1, KIND_LOCAL = 3, KIND_END = 5, KIND_SPAN = 7;
// A signature's length and the place of its kind; its fourth byte is the
// kind + 1.
inline constexpr int SIG_LEN = 4, SIG_KIND = 2;
inline constexpr unsigned char SIG_LOCAL[SIG_LEN] = {SIG_P, SIG_K, KIND_LOCAL, KIND_LOCAL + 1};
inline constexpr unsigned char SIG_CENTRAL[SIG_LEN] = {SIG_P, SIG_K, KIND_CENTRAL, KIND_CENTRAL + 1};
inline constexpr unsigned char SIG_END[SIG_LEN] = {SIG_P, SIG_K, KIND_END, KIND_END + 1};

// Whether `p` starts with the whole signature of `kind`.
inline bool has_signature(const unsigned char *p, unsigned char kind) {
  return p[0] == SIG_P && p[1] == SIG_K && p[2] == kind && p[3] == kind + 1;
}
// Whether `p` starts with "PK" and `kind`, whatever the fourth byte.
inline bool has_kind(const unsigned char *p, unsigned char kind) {
  return p[0] == SIG_P && p[1] == SIG_K && p[2] == kind;
}
// Writes the signature of `kind` at `p`.
inline void put_signature(unsigned char *p, unsigned char kind) {
  p[0] = SIG_P;
  p[1] = SIG_K;
  p[2] = kind;
  p[3] = kind + 1;
}

// Local file header (30 bytes + name + extra + data).
inline constexpr int LOCAL_LEN = 30;
inline constexpr int LOC_VERSION = 4, LOC_FLAGS = 6, LOC_METHOD = 8, LOC_TIME = 10, LOC_DATE = 12,
                     LOC_CRC = 14, LOC_CSIZE = 18, LOC_USIZE = 22, LOC_NAME_LEN = 26,
                     LOC_EXTRA_LEN = 28;

// Central directory header (46 bytes + name + extra + comment).
inline constexpr int CENTRAL_LEN = 46;
inline constexpr int CEN_MADE_BY = 4, CEN_VERSION = 6, CEN_FLAGS = 8, CEN_METHOD = 10,
                     CEN_TIME = 12, CEN_DATE = 14, CEN_CRC = 16, CEN_CSIZE = 20, CEN_USIZE = 24,
                     CEN_NAME_LEN = 28, CEN_EXTRA_LEN = 30, CEN_COMMENT_LEN = 32,
                     CEN_DISK_START = 34, CEN_INT_ATTR = 36, CEN_EXT_ATTR = 38,
                     CEN_LOCAL_OFFSET = 42;

// End of central directory record (22 bytes + comment).
inline constexpr int END_LEN = 22;
inline constexpr int END_THIS_DISK = 4, END_CD_DISK = 6, END_ENTRIES_HERE = 8,
                     END_ENTRIES_TOTAL = 10, END_CD_SIZE = 12, END_CD_OFFSET = 16,
                     END_COMMENT_LEN = 20;

// Spanning marker at the start of a chopped file.
inline constexpr int SPAN_LEN = SIG_LEN;
inline constexpr unsigned char SPAN_MARKER[SPAN_LEN] = {SIG_P, SIG_K, KIND_SPAN, KIND_SPAN + 1};

// General purpose flag bit 0: the member is encrypted. Bit 3: sizes in a
// trailing data descriptor (and, with traditional encryption, the check
// byte of the encryption header taken from the time, not the CRC-32).
inline constexpr unsigned FLAG_ENCRYPTED = 0x0001;
inline constexpr unsigned FLAG_DATA_DESCRIPTOR = 0x0008;

// Data descriptor behind the data of a member with bit 3: CRC-32, compressed
// size, uncompressed size (12 bytes), optionally preceded by the signature
// 0x50 0x4B 0x07 0x08 (16 bytes). A member whose local header holds a ZIP64
// block has 8-byte sizes there: 20 bytes, 24 with the signature.
inline constexpr int DESCRIPTOR_LEN = 12, DESCRIPTOR_SIGNED_LEN = 16;
inline constexpr int DESCRIPTOR64_LEN = 20, DESCRIPTOR64_SIGNED_LEN = 24;
inline constexpr int DESCRIPTOR_MAX_LEN = DESCRIPTOR64_SIGNED_LEN;
inline constexpr uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50;
// Enough of the bytes behind the data to tell the kinds apart.
inline constexpr int DESCRIPTOR_PROBE = 8;
// Traditional encryption puts a 12-byte header in front of a member's data.
inline constexpr uint32_t ENCRYPTION_HEADER_LEN = 12;
// ZIP64 extended information block of an extra field: the 8-byte values of
// the header's fields that hold a ZIP64 mark (below), in the order
// uncompressed size, compressed size, local-header offset, then the 4-byte
// disk number. A local header's block holds both sizes.
inline constexpr unsigned EXTRA_ZIP64 = 0x0001;
// Each block of an extra field starts with its id and its data's size.
inline constexpr int EXTRA_HEAD_LEN = 4, EXTRA_ID = 0, EXTRA_SIZE = 2;

// ZIP64 end of central directory record: signature, the size of what
// follows the size field (8 bytes), versions, disk numbers (4 bytes each),
// entry counts, directory size and offset (8 bytes each), then extensible
// data. Behind it the ZIP64 locator: signature, the disk and the offset of
// the ZIP64 record (8 bytes), the number of disks. Both stand between the
// central directory and the end record; their signatures share the kind 6.
inline constexpr unsigned char KIND_ZIP64 = 6;
inline constexpr unsigned char SIG_ZIP64_END[SIG_LEN] = {SIG_P, SIG_K, KIND_ZIP64, 6};
inline constexpr unsigned char SIG_ZIP64_LOCATOR[SIG_LEN] = {SIG_P, SIG_K, KIND_ZIP64, 7};
inline constexpr int ZIP64_END_LEN = 56, ZIP64_END_HEAD = 12;
inline constexpr int Z64_RECORD_SIZE = 4, Z64_THIS_DISK = 16, Z64_CD_DISK = 20,
                     Z64_ENTRIES_HERE = 24, Z64_ENTRIES_TOTAL = 32, Z64_CD_SIZE = 40,
                     Z64_CD_OFFSET = 48;
inline constexpr int ZIP64_LOCATOR_LEN = 20;
inline constexpr int Z64L_END_OFFSET = 8;

// Longest file name a record buffer holds.
inline constexpr int MAX_NAME = 208;

// The largest value of a 16-bit field: entry counts, the lengths of a name,
// an extra field and a comment.
inline constexpr uint32_t MAX_U16 = 65535;
// ZIP64 marks: a field holding all ones leaves its real value to a ZIP64
// record, which the programs do not take.
inline constexpr uint32_t ZIP64_MARK_32 = 0xFFFFFFFFu;
inline constexpr uint32_t ZIP64_MARK_16 = 0xFFFF;

// Compression methods.
inline constexpr unsigned METHOD_STORED = 0, METHOD_DEFLATED = 8;

inline uint16_t get16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const unsigned char *p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }
// Length of the descriptor whose first DESCRIPTOR_PROBE bytes are `d`, for
// a member with CRC-32 `crc` (`zip64`: whose local header holds a ZIP64
// block): 16 (24) when they are the signature followed by that CRC, else 12
// (20). A CRC equal to the signature is told apart by the word behind it:
// the CRC again (signed) or the compressed size.
inline int descriptor_length(const unsigned char *d, uint32_t crc, bool zip64 = false);
// Whether the descriptor of `length` bytes at `d` holds exactly `crc`,
// `csize` and `usize`.
inline bool descriptor_matches(const unsigned char *d, int length, uint32_t crc, uint64_t csize,
                               uint64_t usize);
// Whether the compressed size in the local header of a member with bit 3
// agrees with its central one: 0 (left to the descriptor), the same, or, for
// an encrypted member, the same less the encryption header (as Info-ZIP
// writes it to a pipe).
inline bool descriptor_local_size_agrees(unsigned flags, uint64_t local, uint64_t central) {
  return local == 0 || local == central ||
         ((flags & FLAG_ENCRYPTED) && central >= ENCRYPTION_HEADER_LEN &&
          local == central - ENCRYPTION_HEADER_LEN);
}

inline void put16(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The variable tail behind a record's fixed part: a local header's name and
// extra field, a central header's name, extra field and comment, the end
// record's comment.
inline int32_t local_tail(const unsigned char *loc) {
  return int32_t(get16(loc + LOC_NAME_LEN)) + int32_t(get16(loc + LOC_EXTRA_LEN));
}
inline int32_t central_tail(const unsigned char *cen) {
  return int32_t(get16(cen + CEN_NAME_LEN)) + int32_t(get16(cen + CEN_EXTRA_LEN)) +
         int32_t(get16(cen + CEN_COMMENT_LEN));
}
inline int32_t end_tail(const unsigned char *end) { return int32_t(get16(end + END_COMMENT_LEN)); }
// The longest a central header's tail can be.
inline constexpr int32_t MAX_CENTRAL_TAIL = 3 * int32_t(MAX_U16);

inline int descriptor_length(const unsigned char *d, uint32_t crc, bool zip64) {
  const bool signed_ = get32(d) == DESCRIPTOR_SIGNATURE && get32(d + 4) == crc;
  if (zip64) return signed_ ? DESCRIPTOR64_SIGNED_LEN : DESCRIPTOR64_LEN;
  return signed_ ? DESCRIPTOR_SIGNED_LEN : DESCRIPTOR_LEN;
}

inline bool descriptor_matches(const unsigned char *d, int length, uint32_t crc, uint64_t csize,
                               uint64_t usize) {
  const bool signed_ = length == DESCRIPTOR_SIGNED_LEN || length == DESCRIPTOR64_SIGNED_LEN;
  const unsigned char *w = signed_ ? d + 4 : d;
  if (length == DESCRIPTOR64_LEN || length == DESCRIPTOR64_SIGNED_LEN)
    return get32(w) == crc && get64(w + 4) == csize && get64(w + 12) == usize;
  return get32(w) == crc && get32(w + 4) == csize && get32(w + 8) == usize;
}

// ---------------------------------------------------------------- ZIP64

// Whether a value fits a 32-bit field (below the mark, which says that the
// value is elsewhere) and a count a 16-bit one.
inline bool fits32(uint64_t v) { return v < ZIP64_MARK_32; }
inline bool fits16(uint64_t v) { return v <= MAX_U16; }

// The data of the ZIP64 block of the extra field `extra` (`n` bytes) and its
// size; false when the field holds none.
inline bool find_zip64_block(const unsigned char *extra, std::size_t n, const unsigned char *&data,
                             std::size_t &size) {
  std::size_t at = 0;
  while (at + EXTRA_HEAD_LEN <= n) {
    const std::size_t length = get16(extra + at + EXTRA_SIZE);
    if (get16(extra + at + EXTRA_ID) == EXTRA_ZIP64) {
      data = extra + at + EXTRA_HEAD_LEN;
      size = length < n - at - EXTRA_HEAD_LEN ? length : n - at - EXTRA_HEAD_LEN;
      return true;
    }
    at += EXTRA_HEAD_LEN + length;
  }
  return false;
}

// A header's sizes and local-header offset, a field that holds the ZIP64
// mark taken from the ZIP64 block of its extra field.
struct Zip64Values {
  uint64_t usize = 0, csize = 0, offset = 0;
  uint64_t disk = 0;         // 0 when its mark has no value
  bool zip64_block = false;  // the extra field holds a ZIP64 block
  bool marked = false;       // a field holds the mark
  bool complete = true;      // every marked size and offset has its value in the block
  bool disk_complete = true; // and the disk number, which neither program uses
  // Every value fits its 32-bit (disk: 16-bit) field.
  bool fit() const { return fits32(usize) && fits32(csize) && fits32(offset) && disk < ZIP64_MARK_16; }
};

namespace detail {
// The marked fields' values from `block` (none when null) in order;
// `sizes_fixed`: a local header's block, which holds both sizes whatever is
// marked.
inline void take_zip64(Zip64Values &v, const unsigned char *block, std::size_t size, bool mark_usize,
                       bool mark_csize, bool mark_offset, bool mark_disk, bool sizes_fixed) {
  std::size_t at = 0;
  auto next = [&](uint64_t &out, std::size_t width, bool &complete) {
    if (!block || at + width > size) {
      complete = false;
      return;
    }
    out = width == 8 ? get64(block + at) : get32(block + at);
    at += width;
  };
  if (mark_disk) v.disk = 0;
  if (block && sizes_fixed && size >= 16) {
    if (mark_usize) v.usize = get64(block);
    if (mark_csize) v.csize = get64(block + 8);
    return;
  }
  if (mark_usize) next(v.usize, 8, v.complete);
  if (mark_csize) next(v.csize, 8, v.complete);
  if (mark_offset) next(v.offset, 8, v.complete);
  if (mark_disk) next(v.disk, 4, v.disk_complete);
}
}  // namespace detail

// The values of the local header `loc`, whose extra field is `extra` (`n`
// bytes).
inline Zip64Values local_values(const unsigned char *loc, const unsigned char *extra, std::size_t n) {
  Zip64Values v;
  v.csize = get32(loc + LOC_CSIZE);
  v.usize = get32(loc + LOC_USIZE);
  const unsigned char *block = nullptr;
  std::size_t size = 0;
  v.zip64_block = find_zip64_block(extra, n, block, size);
  const bool mu = v.usize == ZIP64_MARK_32, mc = v.csize == ZIP64_MARK_32;
  v.marked = mu || mc;
  if (v.marked) detail::take_zip64(v, block, size, mu, mc, false, false, true);
  return v;
}

// The values of the central header `cen`, whose extra field is `extra` (`n`
// bytes).
inline Zip64Values central_values(const unsigned char *cen, const unsigned char *extra, std::size_t n) {
  Zip64Values v;
  v.csize = get32(cen + CEN_CSIZE);
  v.usize = get32(cen + CEN_USIZE);
  v.offset = get32(cen + CEN_LOCAL_OFFSET);
  v.disk = get16(cen + CEN_DISK_START);
  const unsigned char *block = nullptr;
  std::size_t size = 0;
  v.zip64_block = find_zip64_block(extra, n, block, size);
  const bool mu = v.usize == ZIP64_MARK_32, mc = v.csize == ZIP64_MARK_32,
             mo = v.offset == ZIP64_MARK_32, md = v.disk == ZIP64_MARK_16;
  v.marked = mu || mc || mo || md;
  if (v.marked) detail::take_zip64(v, block, size, mu, mc, mo, md, false);
  return v;
}

// Sets the sizes of the local header `loc`: a field that holds the mark
// keeps it and gets its value in the ZIP64 block of `extra` (`n` bytes),
// any other field the value itself.
inline void put_local_sizes(unsigned char *loc, unsigned char *extra, std::size_t n, uint64_t csize,
                            uint64_t usize) {
  const unsigned char *found = nullptr;
  std::size_t size = 0;
  unsigned char *block = find_zip64_block(extra, n, found, size) ? extra + (found - extra) : nullptr;
  const bool mu = get32(loc + LOC_USIZE) == ZIP64_MARK_32, mc = get32(loc + LOC_CSIZE) == ZIP64_MARK_32;
  auto put64 = [](unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
  };
  // Where the block holds each size (the order of take_zip64).
  std::size_t at_u = 0, at_c = size >= 16 ? 8 : (mu ? 8 : 0);
  if (mu && block && at_u + 8 <= size) put64(block + at_u, usize);
  else put32(loc + LOC_USIZE, uint32_t(usize));
  if (mc && block && at_c + 8 <= size) put64(block + at_c, csize);
  else put32(loc + LOC_CSIZE, uint32_t(csize));
}

// The end record `end` with the values of the ZIP64 end record `z64` in its
// fields that hold a mark. False, with `end` unchanged, when a value of the
// ZIP64 record does not fit its field of the end record: the archive needs
// ZIP64.
inline bool resolve_end_record(unsigned char *end, const unsigned char *z64) {
  const uint64_t here = get64(z64 + Z64_ENTRIES_HERE), total = get64(z64 + Z64_ENTRIES_TOTAL),
                 size = get64(z64 + Z64_CD_SIZE), offset = get64(z64 + Z64_CD_OFFSET),
                 this_disk = get32(z64 + Z64_THIS_DISK), cd_disk = get32(z64 + Z64_CD_DISK);
  if (!fits16(here) || !fits16(total) || !fits32(size) || !fits32(offset) || !fits16(this_disk) ||
      !fits16(cd_disk))
    return false;
  auto take16 = [&](int field, uint64_t v) {
    if (get16(end + field) == ZIP64_MARK_16) put16(end + field, uint32_t(v));
  };
  auto take32 = [&](int field, uint64_t v) {
    if (get32(end + field) == ZIP64_MARK_32) put32(end + field, uint32_t(v));
  };
  take16(END_THIS_DISK, this_disk);
  take16(END_CD_DISK, cd_disk);
  take16(END_ENTRIES_HERE, here);
  take16(END_ENTRIES_TOTAL, total);
  take32(END_CD_SIZE, size);
  take32(END_CD_OFFSET, offset);
  return true;
}

}  // namespace zip
