// COPY, REN and MOVE of one file. Copies go through a 64 KiB buffer; a
// destination left half-written by a failure is removed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "shell/commands.h"

namespace {

constexpr unsigned COPY_BUFFER = 65536;

constexpr const char *COPIED_ONE = "        1 file(s) copied\n";
constexpr const char *COPIED_NONE = "        0 file(s) copied\n";

bool is_switch(const std::string &word) { return !word.empty() && word[0] == '/'; }

bool has_wildcards(const std::string &name) {
  return name.find_first_of("*?") != std::string::npos;
}

// "NAME.EXT" of a DOS path.
std::string file_name_of(const std::string &path) {
  dos::PathParts parts = dos::fnsplit(path.c_str());
  return parts.name + parts.ext;
}

const char *reason(int err) {
  if (err == ENOSPC) return "Insufficient disk space";
  if (err == ENXIO) return "Drive not ready";
  return std::strerror(err);
}

std::string join(const std::string &dir, const std::string &name) {
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// The full DOS path of the file that copying or moving `source` to `dest`
// writes: `dest` itself, or the source's name inside `dest` when `dest` is an
// existing directory, ends in "\\" or is a bare drive ("A:"); an empty `dest`
// is the current directory. Empty, after a message, when there is no such
// place.
std::string destination_for(const std::string &source, const std::string &dest) {
  std::string where = dest.empty() ? "." : dest;
  bool names_dir = where.back() == '\\' || where.back() == '/' ||
                   (where.size() == 2 && where[1] == ':');
  std::string full = dos::full_path(where.c_str());
  if (full.empty()) {
    std::printf("Invalid drive - %s\n", where.c_str());
    return {};
  }
  if (dos::is_directory(where.c_str())) return join(full, file_name_of(source));
  if (names_dir) {
    int err = dos::exists(where.c_str()) ? ENOTDIR : errno;
    std::printf("%s - %s\n", err == ENXIO ? reason(err) : "Invalid directory", where.c_str());
    return {};
  }
  return full;
}

// True when both names lead to the same file: the same DOS path, or one
// file reached by another name (a link, a linked directory, another drive
// letter).
bool same_file(const std::string &a, const std::string &b) {
  return same_text(a, b) || dos::same_file(a.c_str(), b.c_str());
}

// The overwrite question; true when the user agrees. The end of input is No.
bool user_agrees(const std::string &dest) {
  for (;;) {
    std::printf("Overwrite %s (Yes/No/All)? ", dest.c_str());
    dos::flush_console();
    int key = dos::getche();
    std::printf("\n");
    if (key == dos::DOS_EOF) return false;
    char k = fold(char(key));
    if (k == 'Y' || k == 'A') return true;
    if (k == 'N') return false;
  }
}

// The diskette drive (0 = A:) of the full DOS path `path`, or -1 when it
// lies on no diskette drive.
int diskette_of(const std::string &path) {
  if (path.size() < 2 || path[1] != ':') return -1;
  const int drive = fold(path[0]) - 'A';
  return drive >= 0 && drive < 26 && (drive < 2 || dos::drive_is_diskette(drive)) ? drive : -1;
}

// What keeps a copy from a diskette drive.
enum class DisketteFault { none, not_ready, write_protect };

// The destination `dest` on a diskette drive refused the write that failed
// with `err`: a write-protected diskette.
bool refused_by_diskette(const std::string &dest, int err) {
  const int drive = diskette_of(dest);
  if (drive < 0) return false;
  if (dos::diskette_writable(drive) != 0) return errno == EROFS;
  return err == EROFS || err == EPERM;
}

// Result of copy_file for a write that a diskette refused: reported, and
// nothing of the copy left.
constexpr int COPY_REFUSED = -1;

// Copies the file `source` to the file `dest` (both full DOS paths, the
// destination asked about already) with its date and time. SHELL_DONE, or
// SHELL_FAILED (SHELL_UNREADABLE when the source could not be read) after a
// message, with no partial destination left behind; COPY_REFUSED when the
// diskette of the destination refused writing.
int copy_file(const std::string &source, const std::string &dest) {
  int in = dos::open(source.c_str(), dos::O_READ);
  if (in < 0) {
    std::printf("Cannot read %s: %s\n", source.c_str(), std::strerror(errno));
    return SHELL_UNREADABLE;
  }
  int out = dos::open(dest.c_str(), dos::O_WRITE | dos::O_CREATE | dos::O_TRUNC);
  if (out < 0) {
    int err = errno;
    dos::close(in);
    if (refused_by_diskette(dest, err)) return COPY_REFUSED;
    std::printf("Cannot create %s: %s\n", dest.c_str(),
                err == ENOENT ? "Invalid directory" : reason(err));
    return SHELL_FAILED;
  }
  // A copy cut short by a signal is not left behind.
  dos::remove_on_exit(dest.c_str());
  const char *failure = nullptr;
  int err = 0;
  std::vector<unsigned char> block(COPY_BUFFER);
  unsigned char *buffer = block.data();
  // A copy onto a diskette takes its time: a progress line on a terminal.
  long total = 0;
  if (dest.size() >= 2 && dest[1] == ':' && dos::drive_is_diskette(fold(dest[0]) - 'A')) {
    total = dos::lseek(in, 0, SEEK_END);
    if (dos::lseek(in, 0, SEEK_SET) != 0) total = 0;
  }
  dos::Progress progress(dest + ": ", 0, total);
  long copied = 0;
  for (;;) {
    int got = dos::read(in, buffer, COPY_BUFFER);
    if (got < 0) {
      err = errno;
      failure = source.c_str();
      break;
    }
    if (got == 0) break;
    if (dos::write(out, buffer, unsigned(got)) != got) {
      err = errno;
      failure = dest.c_str();
      break;
    }
    copied += got;
    progress.at(copied);
  }
  progress.clear();
  dos::close(in);
  if (dos::close(out) != 0 && !failure) {
    err = errno;
    failure = dest.c_str();
  }
  if (failure) {
    dos::remove(dest.c_str());
    const bool writing = failure == dest.c_str();
    if (writing && refused_by_diskette(dest, err)) return COPY_REFUSED;
    std::printf("Cannot %s %s: %s\n", writing ? "write" : "read", failure, reason(err));
    return writing ? SHELL_FAILED : SHELL_UNREADABLE;
  }
  dos::keep_on_exit(dest.c_str());
  unsigned date = 0, time = 0;
  if (dos::get_ftime(source.c_str(), date, time) == 0) dos::set_ftime(dest.c_str(), date, time);
  return SHELL_DONE;
}

// The fault that keeps COPY from the diskette drives of `names` (source,
// destination): no diskette in the source's or the destination's drive, or
// a write-protected one in the destination's. `drive` and `reading` tell
// where.
DisketteFault diskette_fault(const std::vector<std::string> &names, int &drive, bool &reading) {
  for (size_t i = 0; i < names.size() && i < 2; ++i) {
    drive = diskette_of(dos::full_path(names[i].c_str()));
    reading = i == 0;
    if (drive < 0 || dos::diskette_writable(drive) == 0) continue;
    if (errno == ENXIO) return DisketteFault::not_ready;
    if (!reading) return DisketteFault::write_protect;
  }
  return DisketteFault::none;
}

// The fault named as DOS names it, and another diskette asked for: true
// when the user put one into the drive (Enter), false for C or the end of
// input.
bool another_diskette(DisketteFault fault, int drive, bool reading) {
  const char letter = char('A' + drive);
  if (fault == DisketteFault::write_protect)
    std::printf("Write protect error writing drive %c\n", letter);
  else
    std::printf("Not ready %s drive %c\n", reading ? "reading" : "writing", letter);
  for (;;) {
    if (fault == DisketteFault::write_protect)
      std::printf("Insert another diskette into drive %c: and press Enter, or C to cancel: ", letter);
    else
      std::printf("Insert a diskette into drive %c: and press Enter, or C to cancel: ", letter);
    dos::flush_console();
    int key = dos::getche();
    std::printf("\n");
    if (key == dos::DOS_EOF || fold(char(key)) == 'C') return false;
    if (key == '\r') {
      dos::diskettes_may_change();
      dos::disk_confirmed(drive, 0);
      return true;
    }
  }
}

// Checks of a source file common to COPY and MOVE; false after a message.
bool source_usable(const std::string &source) {
  if (has_wildcards(source)) {
    std::printf("Only one file at a time - %s\n", source.c_str());
    return false;
  }
  if (!dos::exists(source.c_str()) || dos::is_directory(source.c_str())) {
    std::printf("File not found - %s\n", source.c_str());
    return false;
  }
  return true;
}

// Switch words and names of COPY and MOVE. `confirm` is set by /-Y (and /R
// for COPY) and cleared by /Y; /B and /V are accepted and change nothing.
// False after a message.
bool split_words(const CommandLine &line, bool allow_r, bool &confirm,
                 std::vector<std::string> &names) {
  for (const std::string &w : line.words) {
    if (!is_switch(w)) {
      names.push_back(w);
    } else if (same_text(w, "/-Y") || (allow_r && same_text(w, "/R"))) {
      confirm = true;
    } else if (same_text(w, "/Y")) {
      confirm = false;
    } else if (same_text(w, "/B") || same_text(w, "/V")) {
    } else {
      std::printf("Invalid switch - %s\n", w.c_str());
      return false;
    }
  }
  if (names.empty()) {
    std::printf("Required parameter missing\n");
    return false;
  }
  if (names.size() > 2) {
    std::printf("Too many parameters - %s\n", names[2].c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace {

// One try of COPY; COPY_REFUSED when the destination's diskette refused
// writing (nothing of the copy left).
int copy_once(const std::vector<std::string> &names, bool confirm) {
  if (!source_usable(names[0])) {
    std::printf("%s", COPIED_NONE);
    return SHELL_FAILED;
  }
  std::string source = dos::full_path(names[0].c_str());
  std::string dest = destination_for(names[0], names.size() > 1 ? names[1] : "");
  if (dest.empty()) {
    std::printf("%s", COPIED_NONE);
    return SHELL_FAILED;
  }
  if (same_file(source, dest)) {
    std::printf("File cannot be copied onto itself\n%s", COPIED_NONE);
    return SHELL_FAILED;
  }
  if (dos::is_directory(dest.c_str())) {
    std::printf("Cannot replace the directory %s\n%s", dest.c_str(), COPIED_NONE);
    return SHELL_FAILED;
  }
  if (confirm && dos::exists(dest.c_str()) && !user_agrees(dest)) {
    std::printf("%s", COPIED_NONE);
    return SHELL_DECLINED;
  }
  const int copied = copy_file(source, dest);
  if (copied == COPY_REFUSED) return copied;
  if (copied != SHELL_DONE) {
    std::printf("%s", COPIED_NONE);
    return copied == SHELL_UNREADABLE ? SHELL_UNREADABLE : SHELL_FAILED;
  }
  std::printf("%s", COPIED_ONE);
  return SHELL_DONE;
}

}  // namespace

int copy_command(const CommandLine &line) {
  bool confirm = false;
  std::vector<std::string> names;
  if (!split_words(line, true, confirm, names)) return SHELL_BAD_SYNTAX;
  // A drive without a diskette, or a write-protected diskette in the
  // destination's drive, is said so, and another diskette asked for.
  for (;;) {
    int drive = -1;
    bool reading = false;
    DisketteFault fault = diskette_fault(names, drive, reading);
    int result = SHELL_FAILED;
    if (fault == DisketteFault::none) {
      result = copy_once(names, confirm);
      if (result != COPY_REFUSED) return result;
      fault = DisketteFault::write_protect;
      drive = diskette_of(dos::full_path(names.size() > 1 ? names[1].c_str() : "."));
      reading = false;
    }
    if (!another_diskette(fault, drive, reading)) {
      std::printf("%s", COPIED_NONE);
      return SHELL_FAILED;
    }
  }
}

int ren_command(const CommandLine &line) {
  std::vector<std::string> names;
  for (const std::string &w : line.words) {
    if (is_switch(w)) {
      std::printf("Invalid switch - %s\n", w.c_str());
      return SHELL_BAD_SYNTAX;
    }
    names.push_back(w);
  }
  if (names.size() != 2) {
    std::printf(names.size() < 2 ? "Required parameter missing\n" : "Too many parameters\n");
    return SHELL_BAD_SYNTAX;
  }
  const std::string &old_name = names[0], &new_name = names[1];
  if (has_wildcards(old_name) || has_wildcards(new_name)) {
    std::printf("Only one file at a time\n");
    return SHELL_BAD_SYNTAX;
  }
  // The new name lies in the directory of the old one.
  if (new_name.find_first_of(":\\/") != std::string::npos) {
    std::printf("Invalid parameter - %s\n", new_name.c_str());
    return SHELL_BAD_SYNTAX;
  }
  std::string from = dos::full_path(old_name.c_str());
  if (from.empty() || !dos::exists(from.c_str())) {
    std::printf("File not found - %s\n", old_name.c_str());
    return SHELL_FAILED;
  }
  std::string to = from.substr(0, from.rfind('\\') + 1) + new_name;
  if (dos::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    std::printf(err == EEXIST ? "Duplicate file name - %s\n" : "Cannot rename to %s\n",
                new_name.c_str());
    return SHELL_FAILED;
  }
  return SHELL_DONE;
}

namespace {

// Puts `source` in the place of the existing file `dest` on the same drive
// without losing `dest` when the rename fails: `dest` steps aside under a
// temporary name first and comes back on failure.
int replace_by_rename(const std::string &source, const std::string &dest) {
  std::string aside = dest.substr(0, dest.rfind('\\') + 1) + "DCXXXXXX";
  if (!dos::mktemp(aside.data()) || dos::rename(dest.c_str(), aside.c_str()) != 0) return -1;
  if (dos::rename(source.c_str(), dest.c_str()) != 0) {
    int err = errno;
    dos::rename(aside.c_str(), dest.c_str());
    errno = err;
    return -1;
  }
  dos::remove(aside.c_str());
  return 0;
}

}  // namespace

int move_command(const CommandLine &line) {
  bool confirm = false;
  std::vector<std::string> names;
  if (!split_words(line, false, confirm, names)) return SHELL_BAD_SYNTAX;
  if (names.size() < 2) {
    std::printf("Required parameter missing\n");
    return SHELL_BAD_SYNTAX;
  }
  if (!source_usable(names[0])) return SHELL_FAILED;
  std::string source = dos::full_path(names[0].c_str());
  std::string dest = destination_for(names[0], names[1]);
  if (dest.empty()) return SHELL_FAILED;
  if (same_file(source, dest)) {
    std::printf("File cannot be moved onto itself - %s\n", source.c_str());
    return SHELL_FAILED;
  }
  if (dos::is_directory(dest.c_str())) {
    std::printf("Cannot replace the directory %s\n", dest.c_str());
    return SHELL_FAILED;
  }
  bool replacing = dos::exists(dest.c_str());
  if (replacing && confirm && !user_agrees(dest)) return SHELL_DECLINED;

  bool moved = false;
  if (fold(source[0]) == fold(dest[0])) {
    int rc = replacing ? replace_by_rename(source, dest)
                       : dos::rename(source.c_str(), dest.c_str());
    moved = rc == 0;
    // A drive whose directories lie on several host file systems cannot
    // rename across them; such a move is a copy like one to another drive.
    if (!moved && errno != EXDEV) {
      std::printf("Cannot move %s: %s\n", source.c_str(), reason(errno));
      return SHELL_FAILED;
    }
  }
  if (!moved) {
    const int copied = copy_file(source, dest);
    if (copied == COPY_REFUSED) std::printf("Write protect error writing drive %c\n", fold(dest[0]));
    if (copied != SHELL_DONE) return copied == SHELL_UNREADABLE ? SHELL_UNREADABLE : SHELL_FAILED;
    if (dos::remove(source.c_str()) != 0) {
      std::printf("%s => %s [copied, but the source cannot be deleted: %s]\n", source.c_str(),
                  dest.c_str(), std::strerror(errno));
      return SHELL_FAILED;
    }
  }
  std::printf("%s => %s [ok]\n", source.c_str(), dest.c_str());
  return SHELL_DONE;
}
