// The ZIP records both programs read and write: signatures, fixed-part
// lengths and field offsets, named after PKWARE's application note, with
// little-endian get/put helpers. Records are handled as byte images, never as
// packed structs.
#pragma once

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
// 0x50 0x4B 0x07 0x08 (16 bytes).
inline constexpr int DESCRIPTOR_LEN = 12, DESCRIPTOR_SIGNED_LEN = 16;
inline constexpr uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50;
// Enough of the bytes behind the data to tell the two kinds apart.
inline constexpr int DESCRIPTOR_PROBE = 8;
// ZIP64 extra field block: its sizes and a 24-byte descriptor.
inline constexpr unsigned EXTRA_ZIP64 = 0x0001;
// Each block of an extra field starts with its id and its data's size.
inline constexpr int EXTRA_HEAD_LEN = 4, EXTRA_ID = 0, EXTRA_SIZE = 2;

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
// Length of the descriptor whose first DESCRIPTOR_PROBE bytes are `d`, for
// a member with CRC-32 `crc`: 16 when they are the signature followed by that
// CRC, else 12. A CRC equal to the signature is told apart by the word behind
// it: the CRC again (16) or the compressed size (12).
inline int descriptor_length(const unsigned char *d, uint32_t crc);
// Whether the descriptor of `length` bytes at `d` holds exactly `crc`,
// `csize` and `usize`.
inline bool descriptor_matches(const unsigned char *d, int length, uint32_t crc, uint32_t csize,
                               uint32_t usize);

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

inline int descriptor_length(const unsigned char *d, uint32_t crc) {
  return get32(d) == DESCRIPTOR_SIGNATURE && get32(d + 4) == crc ? DESCRIPTOR_SIGNED_LEN
                                                                 : DESCRIPTOR_LEN;
}

inline bool descriptor_matches(const unsigned char *d, int length, uint32_t crc, uint32_t csize,
                               uint32_t usize) {
  const unsigned char *w = length == DESCRIPTOR_SIGNED_LEN ? d + 4 : d;
  return get32(w) == crc && get32(w + 4) == csize && get32(w + 8) == usize;
}

}  // namespace zip
