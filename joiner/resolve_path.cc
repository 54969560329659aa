// resolve_path: a name as typed into drive, absolute directory, base name and
// extension.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "joiner/joiner.h"

namespace joiner {

void name_too_long(const char *name) { report_name_too_long(name); }

void name_too_long(const ResolvedPath &path, const char *tail) {
  std::string dir = std::string(1, char('A' + path.drive)) + ":" + path.dir;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  report_dir_too_long(dir.c_str(), tail);
}

namespace {

// Appends `tail` to `dir` (a buffer of PATH_FIELD + 1); false when it does not fit.
bool append(char *dir, const char *tail) {
  if (std::strlen(dir) + std::strlen(tail) > size_t(PATH_FIELD)) return false;
  std::strcat(dir, tail);
  return true;
}

// The file part as typed (after the last backslash): the base name before
// its first "." cut to eight characters, and up to three characters of
// extension after it (the pieces' own without one). A UTF-8 letter counts
// once, whatever its bytes; the extension is the one typed, however long
// the base name is.
void split_file_part(const char *file_part, ResolvedPath &path) {
  const char *dot = std::strchr(file_part, '.');
  const std::string base(file_part, dot ? size_t(dot - file_part) : std::strlen(file_part));
  std::snprintf(path.base_name, sizeof path.base_name, "%.*s", int(char_cut_length(base.c_str(), 8)),
                base.c_str());
  if (dot)
    std::snprintf(path.extension, sizeof path.extension, "%.*s", int(char_cut_length(dot + 1, 3)), dot + 1);
  else
    std::strcpy(path.extension, PIECE_EXT);
}

// The current directory of `drive` into `current` (PATH_FIELD + 1 bytes),
// read by making the drive current for a moment. GO_ON, or STOP_FATAL after
// "Jednotka neex.!" or a directory too long.
Status current_dir_of(const RunState &run, int drive, char *current) {
  if (drive == run.start_drive) {
    std::strcpy(current, run.start_dir);
    return GO_ON;
  }
  dos::setdisk(drive);
  if (dos::getdisk() == run.start_drive) {
    std::printf("Jednotka neex.!\n");
    return STOP_FATAL;
  }
  std::string cur;
  dos::getcurdir(drive, cur);
  dos::setdisk(run.start_drive);
  if (char_count(cur.c_str()) + 2 > size_t(PATH_LIMIT)) {
    report_dir_too_long((std::string(1, char('A' + drive)) + ":" + cur).c_str());
    return STOP_FATAL;
  }
  std::strcpy(current, cur.c_str());
  return GO_ON;
}

// The absolute directory of directory part `dir` as typed (".\\" already
// dropped) on a drive whose current directory is `current`, into `out`
// (PATH_FIELD + 1 bytes). False when it does not fit.
bool absolute_dir(const char *current, const char *dir, char *out) {
  if (dir[0] == '\\') {
    std::strcpy(out, dir);
    return true;
  }
  std::strcpy(out, current);
  if (dir[0] == 0) return true;
  // Each leading "..\\" drops the last directory name, keeping the
  // backslash in front of it.
  while (dir[0] == '.' && dir[1] == '.' && dir[2] == '\\') {
    size_t len = std::strlen(out);
    if (len > 1 && out[len - 1] == '\\') out[--len] = 0;
    char *cut = std::strrchr(out, '\\');
    if (cut) cut[1] = 0;
    dir += 3;
  }
  size_t len = std::strlen(out);
  bool fits = true;
  if (len == 0 || out[len - 1] != '\\') fits = append(out, "\\");
  return fits && append(out, dir);
}

// The refusal of a directory too long: the directory as it would be, up to
// the last backslash typed.
void report_resolved_too_long(int drive, const char *current, const char *dir) {
  const std::string letter = std::string(1, char('A' + drive)) + ":";
  std::string whole = letter + current;
  if (whole.back() != '\\') whole += '\\';
  whole += dir;
  if (dir[0] == '\\') whole = letter + dir;
  if (whole.size() > 3 && whole.back() == '\\') whole.pop_back();
  report_dir_too_long(whole.c_str());
}

}  // namespace

ResolvedPath resolve_path(const RunState &run, const char *name) {
  ResolvedPath path;
  auto refused = [&path](Status status) {
    path.status = status;
    return path;
  };
  if (!path_fits(name)) {
    name_too_long(name);
    return refused(STOP_FATAL);
  }
  char copy[PATH_FIELD];
  std::strcpy(copy, dos::backslashed(name).c_str());
  upcase_name(copy, run.case_map);

  char *rest = copy;
  path.drive = run.start_drive;
  if (copy[0] != 0 && copy[1] == ':') {
    unsigned char letter = (unsigned char)copy[0] & ~0x20u;
    if (letter < 'A' || letter > 'Z') {
      std::printf("Jednotka!\n");
      return refused(STOP_BAD_NAME);
    }
    path.drive = letter - 'A';
    rest = copy + 2;
  }

  // Directory part up to the last backslash, file part after it.
  char dir_part[PATH_FIELD] = {};
  char *last = std::strrchr(rest, '\\');
  const char *file_part = rest;
  if (last) {
    std::memcpy(dir_part, rest, size_t(last - rest + 1));
    dir_part[last - rest + 1] = 0;
    file_part = last + 1;
  }
  split_file_part(file_part, path);

  const char *dir = dir_part;
  if (dir[0] == '.' && dir[1] == '\\') dir += 2;
  char current[PATH_FIELD + 1];
  const Status status = current_dir_of(run, path.drive, current);
  if (status != GO_ON) return refused(status);
  // Room for the drive letter and ":" in front.
  if (!absolute_dir(current, dir, path.dir) || char_count(path.dir) + 2 > size_t(PATH_LIMIT)) {
    report_resolved_too_long(path.drive, current, dir);
    return refused(STOP_FATAL);
  }
  return path;
}

bool build_name(char *out, std::initializer_list<const char *> parts) {
  std::string whole;
  for (const char *p : parts) whole += p;
  if (!path_fits(whole.c_str())) return false;
  std::memcpy(out, whole.c_str(), whole.size() + 1);
  return true;
}

bool directory_prefix(const ResolvedPath &path, char *out, size_t tail_chars) {
  size_t len = std::strlen(path.dir);
  bool slash = len > 0 && path.dir[len - 1] == '\\';
  if (2 + char_count(path.dir) + (slash ? 0 : 1) + tail_chars > size_t(PATH_LIMIT)) return false;
  const char drive[3] = {char('A' + path.drive), ':', 0};
  return build_name(out, {drive, path.dir, slash ? "" : "\\"});
}

}  // namespace joiner
