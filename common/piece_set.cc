// The piece-set conventions: names of pieces and segments, segment labels.
#include "common/piece_set.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

size_t stem_length(const char *base) { return cut_length(base, STEM_MAX); }

void piece_name(char *out, size_t size, const char *prefix, const char *base, int number) {
  std::snprintf(out, size, "%s%.*s%.2ld.zip", prefix, int(stem_length(base)), base, long(number));
  upcase_str(out);
}

void part_name(char *out, size_t size, const char *prefix, const char *base, int part) {
  std::snprintf(out, size, "%s%.*s.ZIP", prefix, int(cut_length(base, 8)), base);
  set_last_two(out, part);
}

void put_number(char *at, int number) {
  at[0] = char('0' + number / 10 % 10);
  at[1] = char('0' + number % 10);
}

void set_last_two(char *name, int number) {
  size_t len = std::strlen(name);
  if (len < 2) return;
  put_number(name + len - 2, number);
}

void segment_label(char label[LABEL_FIELD], int segment) {
  std::snprintf(label, LABEL_FIELD, "PKBACK# %.3u", unsigned(segment + 1) % 1000u);
}
