// Start-up probe, national upper-casing and the small text routines.
#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

DosProbe probe_dos() {
  DosProbe probe;
  // Before DOS 3 neither NDOS nor the case map is asked for: the defaults stand, SHELL_DOS and no
  // national upper-casing.
  if (dos::dos_major() < 3) return probe;
  // NDOS is tested before the version, so it wins even where the major version is 6 or more.
  probe.shell = dos::ndos_present()        ? SHELL_NDOS
                : dos::dos_major() >= 6    ? SHELL_DOS6
                                           : SHELL_DOS;
  probe.case_map = dos::has_case_map();
  return probe;
}

unsigned char upcase_char(unsigned char c, bool case_map) {
  if (c >= 128) return case_map ? dos::case_map(c) : c;
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  return c;
}

char *upcase_str(char *text, bool case_map) {
  for (char *p = text; *p; ++p)
    *p = static_cast<char>(upcase_char(static_cast<unsigned char>(*p), case_map));
  return text;
}

char *upcase_name(char *text, bool case_map) {
  // Bytes that are not valid UTF-8 can't be taken as letters, so they are upper-cased one by one
  // through the case map.
  if (!dos::valid_utf8(text)) return upcase_str(text, case_map);
  dos::upcase_name(text);
  return text;
}

// With `all` zero only the first character is tested. Otherwise the first `count` characters (0:
// the whole text) must all be in `set`, and the last of them is returned: "AN" against "NA" gives
// 'N', "AX" gives 0. A text shorter than `count` gives 0, and so does an empty one.
char member_of(const char *text, const char *set, int count, int all) {
  int len = static_cast<int>(std::strlen(text));
  if (all && len < count) return 0;
  int n = count ? count : len;
  if (n == 0) return 0;
  // The terminating NUL of the set is no member.
  auto in_set = [set](char c) { return c != 0 && std::strchr(set, c) != nullptr; };
  if (!all) return in_set(text[0]) ? text[0] : 0;
  char last = 0;
  for (int i = 0; i < n && text[i]; ++i) {
    if (!in_set(text[i])) return 0;
    last = text[i];
  }
  return last;
}

// The -1 comes together with the last line, even one closed by a line end with nothing behind it,
// so a caller must use reader.line before it stops. A line longer than LINE_BUF_MAX is split, its
// rest coming back as the next line.
int read_line(dos::Stream *file, LineReader &reader) {
  int c = dos::DOS_EOF;
  int stored = 0;
  bool at_end = false;
  while (stored < LINE_BUF_MAX) {
    c = dos::fgetc(file);
    if (c == dos::DOS_EOF) {
      at_end = true;
      break;
    }
    if (c == '\r' || c == '\n') break;
    reader.line[stored++] = static_cast<char>(c);
  }
  reader.length = stored;
  std::memset(reader.line + stored, 0, sizeof reader.line - stored);
  if (at_end) return -1;
  // CR LF ends a line as one (an LF right behind a line cut at its longest
  // goes with it too); after a lone LF the next character, an LF too,
  // starts the next line (an empty one).
  const int ended_by = c;
  c = dos::fgetc(file);
  if (c == dos::DOS_EOF) return -1;
  if (c != '\n' || ended_by == '\n') dos::ungetc(c, file);
  return 0;
}

// Each field passed on the way overwrites reader.field, so after -1 it holds the line's last
// field, or its former content when the line is blank.
int get_field(LineReader &reader, int n) {
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
  const char *line = reader.line;
  const int length = reader.length;
  int pos = 0;
  int count = 0;
  for (;;) {
    while (pos < length && separator(line[pos])) ++pos;
    if (pos >= length) return -1;
    int out = 0;
    while (pos < length && !separator(line[pos]) && out < FIELD_MAX)
      reader.field[out++] = line[pos++];
    reader.field[out] = '\0';
    ++count;
    if (count >= n) return 0;
    if (pos >= length) return -1;
  }
}

// Padding to twelve digits fixes the places of the blanks: 1457664 becomes "000 001 457 664", then
// loses its leading zeros and blanks to give "1 457 664". A negative value is printed ungrouped.
char *group_digits(int32_t value, char buffer[16]) {
  if (value < 0) {
    std::snprintf(buffer, 16, "%ld", static_cast<long>(value));
    return buffer;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%12.12ld", static_cast<long>(value));
  char laid[16];
  int out = 0;
  for (int i = 0; i < 12; ++i) {
    if (i > 0 && i % 3 == 0) laid[out++] = ' ';
    laid[out++] = digits[i];
  }
  laid[out] = '\0';
  // The limit of 14 keeps the last of the 15 characters, so that 0 gives "0" and not an empty
  // text.
  int skip = 0;
  while (skip < 14 && (laid[skip] == '0' || laid[skip] == ' ')) ++skip;
  std::memmove(buffer, laid + skip, std::strlen(laid + skip) + 1);
  return buffer;
}

char *remove_blanks(char *text) {
  char *out = text;
  for (const char *in = text; *in; ++in)
    if (*in != ' ' && *in != '\t') *out++ = *in;
  *out = '\0';
  return text;
}

void diskette_beep() {
  for (int i = 0; i < 3; ++i) {
    dos::sound(440);
    dos::delay(15);
    dos::sound(650);
    dos::delay(30);
    dos::nosound();
    if (i < 2) dos::delay(100);
  }
}

void report_name_too_long(const char *name) {
  std::printf("Jmeno %s je prilis dlouhe (nejvice %d znaku)!\n", name, PATH_LIMIT);
}

void report_dir_too_long(const char *dir, const char *name) {
  if (name)
    std::printf("Adresar %s je prilis dlouhy pro jmeno %s (nejvice %d znaku)!\n", dir, name,
                PATH_LIMIT);
  else
    std::printf("Adresar %s je prilis dlouhy (nejvice %d znaku)!\n", dir, PATH_LIMIT);
}

bool host_path_to_dos(std::string &name) {
  std::string dos_name;
  switch (dos::dos_name_of_host_path(name.c_str(), dos_name)) {
    case dos::HostPath::none: return true;
    case dos::HostPath::mapped: name = dos_name; return true;
    case dos::HostPath::unmapped: break;
  }
  std::printf("Cesta %s neni na zadne jednotce (nastavte DOS_DRIVE_<L>)!\n", name.c_str());
  return false;
}

// args_ points into the strings of names_, so the pointers from argv() hold only while this object
// lives and names_ is unchanged. After false the list is partial and has no closing null.
bool DosArguments::take(int argc, char **argv) {
  names_.assign(argv, argv + argc);
  args_.clear();
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i > 0 && !host_path_to_dos(names_[i])) return false;
    // The pointer is taken after the conversion, which may replace the string and its storage.
    args_.push_back(names_[i].data());
  }
  args_.push_back(nullptr);
  return true;
}

bool diskette_letter(int drive) { return drive < 2 || dos::drive_is_diskette(drive); }

bool diskette_drive_ready(int drive, bool writing) {
  std::string failed;
  if (dos::check_drive(drive, writing, failed) == 0) return true;
  const char letter = char('A' + drive);
  // An empty `failed` means that nothing is mapped to the letter; otherwise it names what could
  // not be used.
  if (failed.empty()) {
    std::printf("Jednotka %c: neni pripojena (nastavte DOS_DRIVE_%c)!\n", letter, letter);
  } else {
    dos::print_error(failed.c_str());
    std::printf("Jednotku %c: nelze pouzit (zkontrolujte DOS_DRIVE_%c)!\n", letter, letter);
  }
  return false;
}

size_t char_count(const char *text) {
  if (!dos::valid_utf8(text)) return std::strlen(text);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t n = 0;
  for (; *p; ++p)
    if ((*p & 0xC0) != 0x80) ++n;
  return n;
}

bool path_fits(const char *path) { return char_count(path) <= size_t(PATH_LIMIT); }

size_t char_cut_length(const char *text, size_t max) {
  if (!dos::valid_utf8(text)) return std::min(std::strlen(text), max);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t n = 0, chars = 0;
  for (; p[n]; ++n) {
    const bool starts = (p[n] & 0xC0) != 0x80;   // a character's first byte
    // Stopping at the start of the next character, not on reaching `max`, keeps the last
    // character's continuation bytes.
    if (starts && chars == max) break;
    if (starts) ++chars;
  }
  return n;
}

size_t cut_length(const char *text, size_t max) {
  size_t len = std::strlen(text);
  if (len <= max) return len;
  if (!dos::valid_utf8(text)) return max;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  // p[max] is the first byte cut off. If it continues a character, the cut moves back to that
  // character's first byte: a one-byte letter and a two-byte one cut to 2 leave 1.
  size_t n = max;
  while (n > 0 && (p[n] & 0xC0) == 0x80) --n;
  return n;
}
