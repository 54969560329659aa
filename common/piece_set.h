// The piece-set conventions both programs share: how the pieces, the chopped
// file's segments, their diskette labels and the chop mode's parts are named,
// and how many of each a set may hold.
//
//   piece n          <stem>nn.ZIP      (stem: the archive's name cut to six
//                                        bytes, on a diskette in characters
//                                        a short name holds; nn from 01 to
//                                        MAX_PIECES)
//   chopped file     <stem>00.ZIP, then <stem>00.Z01, .Z02 ... on a hard disk
//   segment label    "PKBACK# nnn", nnn the segment's place from 001
//   chop-mode part   <name>.Z00 ... <name>.Z99
#pragma once

#include <cstddef>
#include <cstdint>

// Piece numbers and segment numbers have two digits.
inline constexpr int32_t MAX_PIECES = 99;
// The chopped file's segments, numbered 00 to MAX_SEGMENTS - 1.
inline constexpr int32_t MAX_SEGMENTS = 99;
// Chop-mode parts are named .Z00 to .Z99.
inline constexpr int32_t MAX_PARTS = 100;

// The stem's longest length: six bytes, two left for the piece number.
inline constexpr size_t STEM_MAX = 6;
// A segment label ("PKBACK# 001") with its NUL.
inline constexpr int LABEL_FIELD = 12;

// The extension of the pieces and of the chopped file, and the one a
// self-extracting piece gets in its place.
inline constexpr char PIECE_EXT[] = "ZIP";
inline constexpr char SELF_EXTRACTING_EXT[] = "EXE";

// Where the files of a set lie: on the hard disk under names as the host
// spells them, on a diskette under short names that FAT can hold.
enum class Medium { hard_disk, diskette };

// `text`, a part of a file name (a stem, a name or an extension, UTF-8 as
// the host spells it), as a diskette's short name holds it, into `out`
// (`size` bytes), both programs' one rule for the names they put on or
// look for on a diskette: a to z become capitals; a character that a short
// name cannot hold (a blank, ; , = + [ ] . and the like, a control
// character) becomes "_"; a character outside ASCII is stored in the OEM
// code page of the run (DOS_CODEPAGE) when that page holds it (a capital
// that the page holds only as a small letter through that letter),
// upper-cased by the page's case map, and becomes "_" otherwise, and
// always without a code page. Every character of the result is one byte on
// the diskette, and the result is never longer than `text` (`out` may be
// `text`).
void short_name_part(char *out, size_t size, const char *text);

// Bytes of `base` (an archive's name without extension) that make its stem.
size_t stem_length(const char *base);
// The stem of the pieces of `base` on `medium` into `out` (`size` bytes):
// its first six bytes (whole UTF-8 characters), on a diskette as
// short_name_part makes them.
void piece_stem(char *out, size_t size, const char *base, Medium medium);

// "<prefix><stem of base><number>.ZIP" into `out` (`size` bytes), its
// letters a to z upper-cased (`base` comes upper-cased by the national rule
// already), the stem that of `medium`. The chopped file is number 0.
void piece_name(char *out, size_t size, const char *prefix, const char *base, int number,
                Medium medium);

// "<prefix><base cut to eight bytes>.Znn" into `out` (`size` bytes): part
// `part` of the chop mode; the eight bytes on a diskette by
// short_name_part.
void part_name(char *out, size_t size, const char *prefix, const char *base, int part,
               Medium medium);

// Writes `number` (taken modulo 100) as two digits at `at`.
void put_number(char *at, int number);
// Writes "??" at `at`: any number, in a search pattern.
void put_any_number(char *at);

// "<prefix><stem><number>.<ext>" into `out` (`size` bytes): a file of the set
// whose pieces carry the extension `ext`, as the joiner looks for it (the
// chopped file is number 0). Returns the place of the two digits in `out`,
// for put_number and put_any_number.
int set_file_name(char *out, size_t size, const char *prefix, const char *stem, int number,
                  const char *ext);

// The number in the two characters of `name` behind a stem of `stem_len`
// bytes: 1 to 99 for a piece, 0 for the chopped file, -1 when they are not
// two digits.
int piece_number(const char *name, size_t stem_len);

// "<stem of base>*.ZIP": the pattern of the files in a directory that may
// belong to a piece set of `base`.
void piece_pattern(char *out, size_t size, const char *base);

// Whether the file name `name` looks like a piece or a segment of some set:
// two digits right in front of its first dot.
bool looks_like_piece(const char *name);

// Turns the name of a piece into the name of the self-extracting piece made
// from it: the last three characters (the extension) become EXE.
void make_self_extracting(char *name);

// The chopped file of a set whose pieces carry an extension other than ZIP
// (self-extracting pieces) is still named .ZIP: `name`, the chopped file's
// name with the pieces' extension, into `out` (`size` bytes) with its
// extension made ZIP. False when `name` has no extension or has ZIP already
// (no other name to try), or when the result does not fit.
bool chopped_file_fallback(char *out, size_t size, const char *name);

// Replaces the last two characters of `name` by `number` in two digits: the
// segments and chop-mode parts after the first. A name shorter than two
// characters is left as it is.
void set_last_two(char *name, int number);

// The label of the diskette that holds segment `segment` (from 0).
void segment_label(char label[LABEL_FIELD], int segment);
