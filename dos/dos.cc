// The DOS host layer: drive letters, DOS paths, file operations,
// environment and system values, over the Drives of drive.h (find first and
// next in find.cc).
//
// How the DOS world maps onto Linux:
//  - Each letter's Drive comes from DOS_DRIVE_<L>: a host directory becomes a
//    host drive (host_drive.cc), anything else a diskette drive (fat/); a
//    letter whose Drive cannot be made does not exist. C: is "/" when unset.
//  - Every drive has its own current directory, kept here as an upper-case
//    drive-relative path. The start values come from DOS_CWD and DOS_CWD_<L>,
//    else from the host working directory on the mapped drive whose root
//    contains it (the longest root wins).
//  - A DOS path is resolved textually ("." and ".." included) to a drive and
//    a drive-relative path; the Drive matches the existing names without
//    regard to case.
//  - Streams (stream.cc) are buffered over DriveFile::pread/pwrite, the
//    console (console.cc) reads raw keys on a terminal and typed keys from a
//    pipe or file, and spawn (process.cc) hands the mapping, the current
//    directories and the inserted diskettes to the child through the same
//    environment variables. DOS_CONSOLE_SKIPLF=1 tells a child that the
//    parent's last key was a CR whose LF is still to be dropped.
#include "dos/dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/drive.h"
#include "dos/host.h"

namespace dos {
namespace {

struct DriveTable {
  bool loaded = false;
  std::array<std::unique_ptr<Drive>, 26> drives;
  std::array<std::string, 26> cwd;  // "\\" or "\\DIR\\SUB", upper case
  int current = 2;
};

DriveTable &table() {
  static DriveTable t;
  return t;
}

const char *env_value(const std::string &name) {
  const char *v = ::getenv(name.c_str());
  return v && *v ? v : nullptr;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_drive_prefix(const char *p) {
  return p && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// Folds `path` onto `base` (both drive-relative): absolute when it starts
// with a separator, else relative to `base`; "." and ".." resolved, ".." at
// the root staying at the root.
std::string normalise(const std::string &base, const char *path) {
  std::vector<std::string> parts;
  auto add = [&parts](const std::string &text) {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = pos;
      while (end < text.size() && !is_sep(text[end])) ++end;
      std::string comp = text.substr(pos, end - pos);
      if (comp == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!comp.empty() && comp != ".") {
        // DOS drops the dots that end a name: "NAME." is "NAME".
        size_t keep = comp.find_last_not_of('.');
        if (keep != std::string::npos) comp.erase(keep + 1);
        parts.push_back(comp);
      }
      pos = end + 1;
    }
  };
  if (!is_sep(path[0])) add(base);
  add(path);
  std::string out;
  for (const std::string &p : parts) out += "\\" + p;
  return out.empty() ? "\\" : out;
}

// Drive-relative DOS form of a host path under `root`, or empty when the
// path is outside it.
std::string under_root(const std::string &root, const std::string &host) {
  std::string rest;
  if (root == "/") {
    if (host.empty() || host[0] != '/') return {};
    rest = host.substr(1);
  } else if (host == root) {
    rest = "";
  } else if (host.compare(0, root.size(), root) == 0 && host.size() > root.size() &&
             host[root.size()] == '/') {
    rest = host.substr(root.size() + 1);
  } else {
    return {};
  }
  std::string out = "\\" + backslashed(rest);
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return host::upper(out);
}

// The mapped host drive whose root holds `host` (longest root wins); -1 if
// none. `rel` receives the drive-relative form.
int host_drive_of(const std::string &host, std::string &rel) {
  DriveTable &t = table();
  int best = -1;
  size_t best_len = 0;
  for (int i = 0; i < 26; ++i) {
    if (!t.drives[i]) continue;
    std::string root = t.drives[i]->host_root();
    if (root.empty()) continue;
    std::string r = under_root(root, host);
    if (r.empty()) continue;
    if (best < 0 || root.size() > best_len) {
      best = i;
      best_len = root.size();
      rel = r;
    }
  }
  return best;
}

// The end of a program. A child started by spawn names the diskettes it
// wrote through the pipe its parent gave it, and the parent syncs them;
// any other program syncs them itself.
void sync_at_exit() {
  const char *fd_text = std::getenv("DOS_SYNC_FD");
  int fd = fd_text ? std::atoi(fd_text) : -1;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    sync_all();
    return;
  }
  flush_all();
  std::signal(SIGPIPE, SIG_IGN);  // a parent gone: the diskettes are synced here
  for (int i = 0; i < 26; ++i) {
    Drive *d = host::drive(i);
    char letter = char('A' + i);
    if (d && d->unsynced() && ::write(fd, &letter, 1) != 1) d->sync();
  }
}

void load() {
  DriveTable &t = table();
  if (t.loaded) return;
  t.loaded = true;
  // As DOS closes a program's files at its end: streams still open are
  // flushed and diskette drives written back before the drive table goes.
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(sync_at_exit);
  }
  for (int i = 0; i < 26; ++i) {
    std::string letter(1, char('A' + i));
    t.cwd[i].assign(1, '\\');
    const char *mapping = env_value("DOS_DRIVE_" + letter);
    if (!mapping && i == 2) mapping = "/";
    if (!mapping) continue;
    struct stat st {};
    if (::stat(mapping, &st) == 0 && S_ISDIR(st.st_mode)) {
      t.drives[i] = make_host_drive(mapping);
    } else {
      t.drives[i] = make_diskette_drive(mapping);
    }
  }
  t.current = -1;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here)) {
    std::string rel;
    int d = host_drive_of(here, rel);
    if (d >= 0) {
      t.current = d;
      t.cwd[d] = rel;
    }
  }
  if (t.current < 0) {
    t.current = 2;
    for (int i = 0; i < 26 && !t.drives[t.current]; ++i) t.current = i;
  }
  for (int i = 0; i < 26; ++i) {
    const char *dir = env_value(std::string("DOS_CWD_") + char('A' + i));
    if (dir && t.drives[i]) t.cwd[i] = host::upper(normalise("\\", dir));
  }
  if (const char *cwd = env_value("DOS_CWD")) {
    int d = t.current;
    if (has_drive_prefix(cwd)) {
      d = host::upper(cwd[0]) - 'A';
      cwd += 2;
    }
    if (t.drives[d]) {
      t.current = d;
      if (*cwd) t.cwd[d] = host::upper(normalise("\\", cwd));
    }
  }
}

std::string path_text;  // getenv("PATH") result

}  // namespace

// ---------------------------------------------------------------- host internals
namespace host {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

std::string upper(const std::string &text) {
  std::string out = text;
  upcase_name(out.data());
  return out;
}

bool same_name(const std::string &a, const std::string &b) {
  return a.size() == b.size() && upper(a) == upper(b);
}

Drive *drive(int number) {
  load();
  if (number < 0 || number >= 26) return nullptr;
  return table().drives[number].get();
}

bool resolve(const char *path, Resolved &out) {
  load();
  if (!path || !*path) {
    errno = ENOENT;
    return false;
  }
  DriveTable &t = table();
  int d = t.current;
  if (has_drive_prefix(path)) {
    d = upper(path[0]) - 'A';
    path += 2;
  }
  if (!t.drives[d]) {
    errno = ENXIO;
    return false;
  }
  out.drive = d;
  out.fs = t.drives[d].get();
  out.rel = normalise(t.cwd[d], path);
  return true;
}

bool resolve_name(const char *path, Resolved &out) {
  if (!resolve(path, out)) return false;
  if (out.rel.find_first_of("*?") != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  return true;
}

void set_drive(int number, std::unique_ptr<Drive> drive) {
  load();
  DriveTable &t = table();
  t.drives[number] = std::move(drive);
  t.cwd[number] = "\\";
}

void reset() {
  flush_streams(false);
  DriveTable &t = table();
  t.loaded = false;
  for (auto &d : t.drives) d.reset();
  end_searches();
}

}  // namespace host

// ---------------------------------------------------------------- drives
int getdisk() {
  load();
  return table().current;
}

int setdisk(int drive) {
  if (!host::drive(drive)) {
    errno = ENXIO;
    return -1;
  }
  table().current = drive;
  return 0;
}

bool drive_exists(int drive) { return host::drive(drive) != nullptr; }

int check_drive(int drive, bool writing, std::string &failed) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  return d->usable(writing, failed);
}

bool drive_is_diskette(int drive) {
  Drive *d = host::drive(drive);
  return d && d->is_diskette();
}

int getcurdir(int drive, std::string &dir) {
  if (!host::drive(drive)) {
    errno = ENXIO;
    return -1;
  }
  dir = table().cwd[drive];
  return 0;
}

std::string current_dir() {
  load();
  DriveTable &t = table();
  return std::string(1, char('A' + t.current)) + ":" + t.cwd[t.current];
}

int chdir(const char *path) {
  host::Resolved r;
  if (!host::resolve(path, r)) return -1;
  DirEntry e;
  if (r.rel != "\\") {
    if (r.fs->stat(r.rel, e) != 0) return -1;
    if (!(e.attrib & FA_DIREC)) {
      errno = ENOTDIR;
      return -1;
    }
  }
  table().cwd[r.drive] = host::upper(r.rel);
  return 0;
}

long disk_free(int drive) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  return d->free_space();
}

long cluster_size(int drive) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  return d->allocation_unit();
}

int absread(int drive, int nsects, long lsect, void *buffer) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  return d->read_sectors(lsect, nsects, buffer) == 0 ? 0 : -1;
}

int abswrite(int drive, int nsects, long lsect, const void *buffer) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  return d->write_sectors(lsect, nsects, buffer) == 0 ? 0 : -1;
}

void diskettes_may_change() {
  sync_all();
  host::flush_streams(true);
  for (int i = 0; i < 26; ++i) {
    Drive *d = host::drive(i);
    if (d && (i < 2 || d->is_diskette())) d->medium_changed();
  }
}

int reread_medium(int drive) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  host::flush_streams(true);
  return d->reread_medium();
}

int diskette_writable(int drive) {
  Drive *d = host::drive(drive);
  if (!d) {
    errno = ENXIO;
    return -1;
  }
  if (d->writable() == 0) return 0;
  if (!write_refused(errno)) errno = ENXIO;
  else errno = EROFS;
  return -1;
}

bool write_refused(int error) { return error == EROFS || error == EACCES || error == EPERM; }

void disk_confirmed(int drive, char blank_capacity) {
  if (Drive *d = host::drive(drive)) d->disk_confirmed(blank_capacity);
}

// ---------------------------------------------------------------- names
PathParts fnsplit(const char *path) {
  PathParts parts;
  std::string p = path ? path : "";
  if (p.find_first_of("*?") != std::string::npos) parts.flags |= WILDCARDS;
  size_t pos = 0;
  if (has_drive_prefix(p.c_str())) {
    parts.drive = p.substr(0, 2);
    parts.flags |= DRIVE;
    pos = 2;
  }
  size_t last = p.find_last_of("\\/");
  if (last != std::string::npos && last >= pos) {
    parts.dir = p.substr(pos, last + 1 - pos);
    parts.flags |= DIRECTORY;
    pos = last + 1;
  }
  std::string file = p.substr(pos);
  size_t dot = file.rfind('.');
  if (file == "." || file == ".." || dot == std::string::npos) {
    parts.name = file;
  } else {
    parts.name = file.substr(0, dot);
    parts.ext = file.substr(dot);
    parts.flags |= EXTENSION;
  }
  if (!parts.name.empty()) parts.flags |= FILENAME;
  return parts;
}

std::string full_path(const char *path) {
  host::Resolved r;
  if (!path || !*path) path = ".";
  if (!host::resolve(path, r)) return {};
  return std::string(1, char('A' + r.drive)) + ":" + r.rel;
}

std::string host_path(const char *path) {
  host::Resolved r;
  if (!host::resolve(path, r)) return {};
  if (r.fs->host_root().empty()) return {};
  return r.fs->host_path(r.rel);
}

std::string backslashed(const std::string &path) {
  std::string out = path;
  for (char &c : out)
    if (c == '/') c = '\\';
  return out;
}

HostPath dos_name_of_host_path(const char *name, std::string &dos_name) {
  if (!name || name[0] != '/') return HostPath::none;
  std::string host = name;
  const bool dir_named = host.back() == '/';
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  int components = 0;
  for (size_t i = 0; i < host.size(); ++i)
    if (host[i] != '/' && (i == 0 || host[i - 1] == '/')) ++components;
  if (components < 2) return HostPath::none;
  // The directory that holds it must exist; the drive is found by its real
  // path, as the drives' own directories are. The last component keeps its
  // name: a link stands for itself.
  const size_t cut = host.rfind('/');
  const std::string parent = cut == 0 ? "/" : host.substr(0, cut), last = host.substr(cut + 1);
  struct stat st {};
  const bool exists = ::stat(host.c_str(), &st) == 0;
  const bool whole = exists && S_ISDIR(st.st_mode);
  if (!exists && (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return HostPath::none;
  char real[PATH_MAX];
  std::string resolved;
  if (whole && realpath(host.c_str(), real))
    resolved = real;
  else if (realpath(parent.c_str(), real))
    resolved = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + last;
  else
    resolved = host;
  load();
  std::string rel;
  const int drive = host_drive_of(resolved, rel);
  if (drive < 0) return HostPath::unmapped;
  dos_name = std::string(1, char('A' + drive)) + ":" + rel;
  if (dir_named && rel != "\\") dos_name += '\\';
  return HostPath::mapped;
}

char *mktemp(char *tmpl) {
  static unsigned long counter = 0;
  size_t n = tmpl ? std::strlen(tmpl) : 0;
  if (n < 6 || std::strcmp(tmpl + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  host::Resolved r;
  if (!host::resolve(tmpl, r)) return nullptr;
  // 26^6 names; a directory never holds that many, so the loop ends.
  for (unsigned long tries = 0; tries < 308915776ul; ++tries) {
    unsigned long v = counter++;
    for (int i = 5; i >= 0; --i) {
      tmpl[n - 6 + size_t(i)] = char('A' + v % 26);
      v /= 26;
    }
    if (!exists(tmpl)) return tmpl;
  }
  std::memset(tmpl + n - 6, 'X', 6);
  errno = EEXIST;
  return nullptr;
}

// ---------------------------------------------------------------- files
namespace {
int stat_resolved(const host::Resolved &r, DirEntry &e) {
  if (r.rel == "\\") {
    e = DirEntry{};
    e.attrib = FA_DIREC;
    return 0;
  }
  return r.fs->stat(r.rel, e);
}

int stat_path(const char *path, DirEntry &e) {
  host::Resolved r;
  if (!host::resolve(path, r)) return -1;
  return stat_resolved(r, e);
}
}  // namespace

bool exists(const char *path) {
  DirEntry e;
  return stat_path(path, e) == 0;
}

bool same_file(const char *a, const char *b) {
  host::Resolved ra, rb;
  if (!host::resolve(a, ra) || !host::resolve(b, rb)) return false;
  std::string ia = ra.fs->identity(ra.rel);
  return !ia.empty() && ia == rb.fs->identity(rb.rel);
}

bool is_directory(const char *path) {
  DirEntry e;
  return stat_path(path, e) == 0 && (e.attrib & FA_DIREC);
}

long file_length(const char *path) {
  DirEntry e;
  if (stat_path(path, e) != 0) return -1;
  if (e.attrib & FA_DIREC) {
    errno = EISDIR;
    return -1;
  }
  return long(e.size);
}

int remove(const char *path) {
  host::Resolved r;
  if (!host::resolve_name(path, r)) return -1;
  return r.fs->remove(r.rel) == 0 ? 0 : -1;
}

int rename(const char *from, const char *to) {
  host::Resolved a, b;
  if (!host::resolve_name(from, a) || !host::resolve_name(to, b)) return -1;
  if (a.drive != b.drive) {
    errno = EXDEV;
    return -1;
  }
  return a.fs->rename(a.rel, b.rel) == 0 ? 0 : -1;
}

int mkdir(const char *path) {
  host::Resolved r;
  if (!host::resolve_name(path, r)) return -1;
  DirEntry e;
  if (stat_resolved(r, e) == 0) {
    errno = EEXIST;
    return -1;
  }
  return r.fs->mkdir(r.rel) == 0 ? 0 : -1;
}

int rmdir(const char *path) {
  host::Resolved r;
  if (!host::resolve_name(path, r)) return -1;
  return r.fs->rmdir(r.rel) == 0 ? 0 : -1;
}

int get_ftime(const char *path, unsigned &date, unsigned &time) {
  DirEntry e;
  if (stat_path(path, e) != 0) return -1;
  date = e.date;
  time = e.time;
  return 0;
}

int set_ftime(const char *path, unsigned date, unsigned time) {
  host::Resolved r;
  if (!host::resolve_name(path, r)) return -1;
  return r.fs->set_time(r.rel, date, time) == 0 ? 0 : -1;
}

void flush_all() {
  host::flush_streams(false);
  for (int i = 0; i < 26; ++i)
    if (Drive *d = host::drive(i)) d->flush();
}

void sync_all() {
  host::flush_streams(false);
  for (int i = 0; i < 26; ++i)
    if (Drive *d = host::drive(i)) d->sync();
}

void invalidate_all() {
  host::flush_streams(true);
  for (int i = 0; i < 26; ++i)
    if (Drive *d = host::drive(i)) d->invalidate();
}

// ---------------------------------------------------------------- system
namespace {
void version(int &major, int &minor) {
  major = 6;
  minor = 22;
  const char *v = env_value("DOS_VERSION");
  if (!v) return;
  char *end = nullptr;
  long maj = std::strtol(v, &end, 10);
  if (end == v || maj < 1 || maj > 99) return;
  major = int(maj);
  minor = 0;
  if (*end == '.') {
    const char *m = end + 1;
    int digits = 0, value = 0;
    while (*m >= '0' && *m <= '9' && digits < 2) value = value * 10 + (*m++ - '0'), ++digits;
    // "3.3" is DOS 3.30: the minor number has two decimal places.
    minor = digits == 1 ? value * 10 : value;
  }
}
}  // namespace

int dos_major() {
  int major, minor;
  version(major, minor);
  return major;
}

int dos_minor() {
  int major, minor;
  version(major, minor);
  return minor;
}

bool ndos_present() {
  const char *v = env_value("DOS_NDOS");
  return v && std::strcmp(v, "1") == 0;
}

const char *getenv(const char *name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "PATH") != 0) return ::getenv(name);
  const char *host_path_value = ::getenv("PATH");
  if (!host_path_value) return nullptr;
  load();
  std::string out, list = host_path_value;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real)) dir = real;
    std::string rel;
    int d = host_drive_of(dir, rel);
    if (d < 0) continue;
    if (!out.empty()) out += ";";
    out += std::string(1, char('A' + d)) + ":" + rel;
  }
  path_text = out;
  return path_text.c_str();
}

void print_error(const char *prefix) {
  int e = errno;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", prefix ? prefix : "", std::strerror(e));
}

}  // namespace dos
