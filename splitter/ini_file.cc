// The initialisation file DORVANEK.INI: finding it, reading it line by line
// and setting what its [SIZES] and [PARAMS] keys name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/text.h"
#include "splitter/front.h"

namespace {

const char *const section_names[] = {"SIZES", "PARAMS"};
constexpr int SIZES = 0, PARAMS = 1;
const char *const sizes_keys[] = {"P", "S", "J", "X", "A", "T", "F", "E"};
// The origin key of each of them.
const OriginKey size_origins[] = {KEY_P, KEY_S, KEY_J, KEY_X, KEY_A, KEY_T, KEY_F, KEY_E};
static_assert(std::size(size_origins) == std::size(sizes_keys));
const char *const params_keys[] = {"FTYPE", "DRIVE", "Z", "V", "L", "D", "K", "R", "C"};

// Section selected by the text between the brackets of the line, or -1.
int select_section(LineReader &reader, bool case_map) {
  upcase_str(reader.line, case_map);
  int len = reader.length - 2;
  for (int s = 0; s < 2; ++s)
    if (std::strlen(section_names[s]) >= size_t(len) &&
        std::strncmp(section_names[s], reader.line + 1, len) == 0)
      return s;
  return -1;
}

// Builds the key text of a key line into reader.field. false when the line
// is no usable assignment.
bool build_key_text(LineReader &reader) {
  const char *line = reader.line;
  char *field = reader.field;
  const int length = reader.length;
  int len = length < LINE_BUF_MAX - 1 ? length : LINE_BUF_MAX - 1;
  const char *hash = static_cast<const char *>(std::memchr(line, '#', len));
  int part = hash ? int(hash - line) : len;
  int out = 0;
  bool has_equals = false;
  bool text_since_equals = false;  // a non-blank since the latest "="
  for (int i = 0; i < part; ++i) {
    char c = line[i];
    if (c == '\0') continue;  // a binary file's NUL bytes are no text
    if (c == '=') {
      field[out++] = c;
      has_equals = true;
      text_since_equals = false;
    } else if (c == ' ' || c == '\t') {
      if (text_since_equals) field[out++] = c;
    } else {
      field[out++] = c;
      text_since_equals = true;
    }
  }
  while (out > 0 && (field[out - 1] == ' ' || field[out - 1] == '\t')) --out;
  field[out] = '\0';
  return has_equals && (text_since_equals || hash == nullptr);
}

// A value longer than its key takes is named, with the limit, and ignored
// rather than cut.
bool too_long(const char *key, const char *value, size_t limit) {
  if (char_count(value) <= limit) return false;
  std::printf("Hodnota %s v inicializacnim souboru je prilis dlouha (nejvice %zu znaku), ignorovana.\n",
              key, limit);
  return true;
}

void set_yes_no(Settings &settings, int key, int &flag, const char *value) {
  char c = member_of(value, "aAyYnN", 1, 0);
  if (!c) return;
  flag = (c == 'n' || c == 'N') ? 0 : 1;
  settings.origin[key] = ORIGIN_INI;
}

void set_size(Settings &settings, int index, char *value) {
  const OriginKey key = size_origins[index];
  // P, S and J are lengths kept as text, X, A, T, F and E capacities.
  const bool length_text = key < KEY_X;
  remove_blanks(value);
  size_t max = length_text ? 5 : 8;
  if (!member_of(value, "0123456789", 0, 1) || too_long(sizes_keys[index], value, max)) return;
  settings.origin[key] = ORIGIN_INI;
  if (length_text) {
    char *field = settings.size_block[1 + index];
    std::memset(field, 0, sizeof settings.size_block[0]);
    std::snprintf(field, sizeof settings.size_block[0], "%s", value);
    return;
  }
  int32_t number = int32_t(std::atol(value));
  if (key == KEY_X) settings.capacity_x = number;
  if (key == KEY_A) settings.capacity_a = number;
  if (key == KEY_T) settings.capacity_t = number;
  if (key == KEY_F) settings.capacity_f = number;
  if (key == KEY_E) settings.capacity_e = number;
}

void set_param(Settings &settings, int index, char *value, bool case_map) {
  int key = KEY_FTYPE + index;
  switch (key) {
    case KEY_FTYPE:
      if (char c = member_of(value, "aAtTxXfFeE", 1, 0)) {
        settings.disk_type = c;
        settings.origin[key] = ORIGIN_INI;
      }
      break;
    case KEY_DRIVE:
      if (char c = member_of(value, "aAbBdD", 1, 0)) {
        c = char(upcase_char(static_cast<unsigned char>(c), case_map));
        if (c != 'D') settings.target_drive = c;
        settings.origin[key] = ORIGIN_INI;
      }
      break;
    case KEY_Z:
      if (too_long("Z", value, sizeof settings.fill_spec - 1)) break;
      std::snprintf(settings.fill_spec, sizeof settings.fill_spec, "%s", value);
      settings.origin[key] = ORIGIN_INI;
      if (check_fill_spec(settings, value) != FILL_USABLE) settings.origin[key] = ORIGIN_START;
      break;
    case KEY_V: set_yes_no(settings, key, settings.confirm_skip, value); break;
    case KEY_L: set_yes_no(settings, key, settings.respect_list, value); break;
    case KEY_D: set_yes_no(settings, key, settings.keep_work_list, value); break;
    case KEY_R: set_yes_no(settings, key, settings.chop_long_auto, value); break;
    case KEY_C: set_yes_no(settings, key, settings.chop, value); break;
    case KEY_K: {
      remove_blanks(value);
      int after_cwd = settings.zip_dirs_after_cwd;
      if (*value == '+') {
        after_cwd = 1;
        ++value;
      }
      if (too_long("K", value, LIST_LIMIT)) break;
      settings.zip_dirs_after_cwd = after_cwd;
      std::snprintf(settings.zip_dirs, sizeof settings.zip_dirs, "%s", dos::backslashed(value).c_str());
      settings.origin[key] = ORIGIN_INI;
      if (settings.zip_dirs[0] == '\0') {
        settings.origin[key] = ORIGIN_START;
        settings.zip_dirs_after_cwd = 0;
      }
      break;
    }
    default: break;
  }
}

void parse_line(Settings &settings, LineReader &reader, int &section, bool case_map) {
  const char *line = reader.line;
  const int length = reader.length;
  if (length == 0 || line[0] == '#') return;
  if (line[0] == '[' && line[length - 1] == ']' && length >= 3) {
    section = select_section(reader, case_map);
    return;
  }
  if (section < 0 || !build_key_text(reader)) return;
  char *equals = std::strchr(reader.field, '=');
  *equals = '\0';
  char *key = reader.field;
  char *value = equals + 1;
  // Blanks between the key and "=" are no part of the key.
  for (char *end = equals; end > key && (end[-1] == ' ' || end[-1] == '\t'); --end) end[-1] = '\0';
  upcase_str(key, case_map);
  const char *const *keys = section == SIZES ? sizes_keys : params_keys;
  int count = int(section == SIZES ? std::size(sizes_keys) : std::size(params_keys));
  for (int k = 0; k < count; ++k) {
    if (std::strcmp(keys[k], key) != 0) continue;
    if (section == PARAMS)
      set_param(settings, k, value, case_map);
    else
      set_size(settings, k, value);
    return;
  }
}

// The initialisation file's path in the directory that PKZIP.CFG names, or
// the name alone when that path would be too long: it is then named, with
// the limit, and the variable is ignored.
std::string path_in_pkzip_cfg(const char *value, const char *ini_name) {
  std::string dir = dos::backslashed(value);
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  const std::string path = dir + ini_name;
  if (path_fits(path.c_str())) return path;
  if (dir.size() > 1) dir.pop_back();
  report_dir_too_long(dir.c_str(), ini_name);
  std::printf("Promenna prostredi PKZIP.CFG ignorovana.\n");
  return ini_name;
}

}  // namespace

void read_ini_file(Settings &settings, bool case_map) {
  std::string found;
  dos::ffblk blk;
  if (dos::findfirst(settings.ini_name, &blk, 0) == 0) {
    dos::findclose(&blk);
    found = settings.ini_name;
  } else if (const char *dir = dos::getenv("PKZIP.CFG")) {
    found = path_in_pkzip_cfg(dir, settings.ini_name);
  } else {
    std::printf("Promenna prostredi PKZIP.CFG nenalezena.\n");
    found = settings.ini_name;
  }
  char path[PATH_FIELD];
  std::snprintf(path, sizeof path, "%s", found.c_str());
  upcase_name(path, case_map);
  dos::Stream *file = dos::fopen(path, "rb");
  if (!file) {
    std::printf("Inicializacni soubor %s chybny nebo nenalezen.\n", path);
    return;
  }
  std::printf("Pouzit inicializacni soubor %s.\n", path);
  int section = -1;
  LineReader reader;
  for (;;) {
    int rc = read_line(file, reader);
    if (rc == -1 && reader.length == 0) break;
    parse_line(settings, reader, section, case_map);
  }
  dos::fclose(file);
}
