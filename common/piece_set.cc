// The piece-set conventions: names of pieces and segments, segment labels.
#include "common/piece_set.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "dos/dos.h"
#include "dos/fat/fat_records.h"  // short_name_char

// The result is built in `part` and copied to `out` only at the end, so `text` and `out` may be
// the same buffer, as piece_stem and part_name pass them.
void short_name_part(char *out, size_t size, const char *text) {
  std::string part;
  const bool utf8 = dos::valid_utf8(text);
  for (const char *p = text; *p;) {
    const unsigned char first = (unsigned char)*p;
    // Text that is not valid UTF-8 as a whole goes byte by byte: each byte from 128 up becomes one
    // underscore.
    if (first < 128 || !utf8) {
      ++p;
      const unsigned char c = first >= 'a' && first <= 'z' ? first - 32 : first;
      part += first < 128 && dos::fat::short_name_char(c) ? char(c) : '_';
      continue;
    }
    const char32_t c = dos::next_utf8(p);
    int b = dos::oem_byte(c);
    // A letter whose given form has no OEM byte is tried in lower case; case_map then looks for
    // its capital within the code page.
    if (b < 0) b = dos::oem_byte(dos::lower_letter(c));
    if (b < 0) {
      part += '_';
      continue;
    }
    const unsigned char capital = dos::case_map((unsigned char)b);
    if (capital < 128)
      part += char(capital);
    else
      dos::append_utf8(part, dos::oem_char(capital));
  }
  std::snprintf(out, size, "%s", part.c_str());
}

size_t stem_length(const char *base) { return cut_length(base, STEM_MAX); }

void piece_stem(char *out, size_t size, const char *base, Medium medium) {
  std::snprintf(out, size, "%.*s", int(stem_length(base)), base);
  if (medium == Medium::diskette) short_name_part(out, size, out);
}

void piece_name(char *out, size_t size, const char *prefix, const char *base, int number,
                Medium medium) {
  char stem[PATH_FIELD];
  piece_stem(stem, sizeof stem, base, medium);
  std::snprintf(out, size, "%s%s%.2ld.zip", prefix, stem, long(number));
  // The archive's name comes upper-cased by the national rule already
  // (which leaves upper-case letters as they are): a to z are left.
  upcase_str(out, false);
}

void part_name(char *out, size_t size, const char *prefix, const char *base, int part,
               Medium medium) {
  char name[PATH_FIELD];
  std::snprintf(name, sizeof name, "%.*s", int(cut_length(base, 8)), base);
  if (medium == Medium::diskette) short_name_part(name, sizeof name, name);
  std::snprintf(out, size, "%s%s.ZIP", prefix, name);
  // Overwrites the last two letters of "ZIP": part 1 of DATA gives DATA.Z01.
  set_last_two(out, part);
}

// Writes the last two decimal digits and no terminator: 123 gives "23". `number` must not be
// negative, or the remainders fall below '0'.
void put_number(char *at, int number) {
  at[0] = char('0' + number / 10 % 10);
  at[1] = char('0' + number % 10);
}

void put_any_number(char *at) { at[0] = at[1] = '?'; }

// Returns the offset of the first digit, so that a caller can rewrite the number in place with
// put_number or put_any_number.
int set_file_name(char *out, size_t size, const char *prefix, const char *stem, int number,
                  const char *ext) {
  std::snprintf(out, size, "%s%s%.2d.%s", prefix, stem, number % 100, ext);
  return int(std::strlen(prefix) + std::strlen(stem));
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int piece_number(const char *name, size_t stem_len) {
  // Keeps both digit reads inside the string; what follows the two digits is not looked at.
  if (std::strlen(name) < stem_len + 2) return -1;
  const char a = name[stem_len], b = name[stem_len + 1];
  if (!is_digit(a) || !is_digit(b)) return -1;
  return (a - '0') * 10 + (b - '0');
}

void piece_pattern(char *out, size_t size, const char *base) {
  std::snprintf(out, size, "%.*s*.%s", int(stem_length(base)), base, PIECE_EXT);
}

bool looks_like_piece(const char *name) {
  const char *dot = std::strchr(name, '.');
  // Goes by the first dot, and needs two characters before it: DATA01.ZIP passes, A1.ZIP does not.
  return dot && dot - name >= 2 && is_digit(dot[-2]) && is_digit(dot[-1]);
}

void make_self_extracting(char *name) {
  size_t len = std::strlen(name);
  // Same length in place, so the terminator stays and no buffer size is needed.
  if (len >= 3) std::memcpy(name + len - 3, SELF_EXTRACTING_EXT, 3);
}

bool chopped_file_fallback(char *out, size_t size, const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot || std::strcmp(dot + 1, PIECE_EXT) == 0) return false;
  const size_t kept = size_t(dot + 1 - name);
  // `kept` counts the dot; equality is refused too, since the terminator needs a byte. `out` is
  // untouched on every false.
  if (kept + std::strlen(PIECE_EXT) >= size) return false;
  std::memcpy(out, name, kept);
  std::strcpy(out + kept, PIECE_EXT);
  return true;
}

void set_last_two(char *name, int number) {
  size_t len = std::strlen(name);
  if (len < 2) return;
  put_number(name + len - 2, number);
}

void segment_label(char label[LABEL_FIELD], int segment) {
  // `segment` counts from 0: 0 gives "PKBACK# 001", and 999 wraps to "000", which keeps the label
  // at 11 characters.
  std::snprintf(label, LABEL_FIELD, "PKBACK# %.3u", unsigned(segment + 1) % 1000u);
}
