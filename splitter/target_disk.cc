// The target diskette: the empty-diskette prompt with its beep and the
// listing of a diskette that is not empty, the room check before a copy,
// the read-back after it, the labels and the refresh of a replacement.
#include "splitter/target_disk.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/interpreter.h"
#include "common/piece_set.h"
#include "common/text.h"
#include "common/volume_label.h"
#include "dos/dos.h"
#include "dos/fat/fat_records.h"  // NO_LABEL
#include "splitter/state.h"   // KEY_ENTER

namespace {

constexpr unsigned READ_BACK_BLOCK = 64 * 1024;

enum class ReadBack { same, differs, unreadable };

// `dest` read from the diskette `disk_name` and compared with `source`,
// with a progress line on a terminal.
ReadBack compare_copy(const std::string &source, const std::string &dest, const char *disk_name) {
  std::vector<unsigned char> want_block(READ_BACK_BLOCK), got_block(READ_BACK_BLOCK);
  unsigned char *want = want_block.data(), *got = got_block.data();
  int from = dos::open(source.c_str(), dos::O_READ);
  int on_disk = dos::open(dest.c_str(), dos::O_READ);
  ReadBack result = from >= 0 && on_disk >= 0 ? ReadBack::same : ReadBack::unreadable;
  dos::Progress progress("Kontrola zapisu: " + dest + " na diskete " + disk_name + ": ", 0,
                         result == ReadBack::same ? dos::file_length(source.c_str()) : 0);
  long compared = 0;
  while (result == ReadBack::same) {
    int a = dos::read(from, want, READ_BACK_BLOCK);
    int b = dos::read(on_disk, got, READ_BACK_BLOCK);
    if (a < 0 || b < 0)
      result = ReadBack::unreadable;
    else if (a != b || std::memcmp(want, got, size_t(a)) != 0)
      result = ReadBack::differs;
    else if (a == 0)
      break;
    compared += a > 0 ? a : 0;
    progress.at(compared);
  }
  if (from >= 0) dos::close(from);
  if (on_disk >= 0) dos::close(on_disk);
  return result;
}

// Whether the diskette just confirmed in `drive_letter` is there and takes
// writes; else says which it is not.
bool usable_diskette(char drive_letter) {
  if (dos::diskette_writable(drive_letter - 'A') == 0) return true;
  if (errno == EROFS)
    std::printf("Disketa v jednotce %c: je chranena proti zapisu!\n", drive_letter);
  else
    std::printf("V jednotce %c: neni disketa!\n", drive_letter);
  return false;
}

// Results of list_disk.
enum DiskContents : int { DISK_EMPTY, DISK_NOT_EMPTY };

// DISK_EMPTY, or DISK_NOT_EMPTY after listing up to seven names (or
// reporting a diskette that cannot be read), directories upper-cased with
// `case_map`.
DiskContents list_disk(char drive_letter, bool case_map) {
  char pattern[8];
  std::snprintf(pattern, sizeof pattern, "%c:\\*.*", drive_letter);
  dos::ffblk blk;
  int found = dos::findfirst(pattern, &blk, dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC);
  if (found != 0) {
    // No diskette, or one that cannot be read, is no empty diskette.
    if (errno == ENXIO || errno == EIO) {
      dos::flush_console();
      dos::print_error("Chyba");
      return DISK_NOT_EMPTY;
    }
    return DISK_EMPTY;
  }
  std::printf("Disketa obsahuje napriklad tyto soubory/ADRESARE:\n");
  int shown = 0;
  do {
    char name[PATH_FIELD];
    std::snprintf(name, sizeof name, "%s", blk.ff_name.c_str());
    if (blk.ff_attrib & dos::FA_DIREC) {
      upcase_name(name, case_map);
    } else {
      for (char *p = name; *p; ++p) *p = char(std::tolower((unsigned char)*p));
    }
    std::printf("%s\n", name);
  } while (++shown < 7 && dos::findnext(&blk) == 0);
  dos::findclose(&blk);
  return DISK_NOT_EMPTY;
}

}  // namespace

std::string TargetDisk::root() const {
  if (!drive_) return "";
  return std::string(1, drive_) + ":\\";
}

std::string TargetDisk::root_name(const char *path) const {
  dos::PathParts parts = dos::fnsplit(path);
  if (!drive_) return parts.name + parts.ext;
  char name[PATH_FIELD], ext[PATH_FIELD];
  std::snprintf(name, sizeof name, "%.*s", int(cut_length(parts.name.c_str(), 8)), parts.name.c_str());
  short_name_part(name, sizeof name, name);
  const char *given = parts.ext.empty() ? "" : parts.ext.c_str() + 1;
  std::snprintf(ext, sizeof ext, "%.*s", int(cut_length(given, 3)), given);
  short_name_part(ext, sizeof ext, ext);
  return root() + name + (parts.ext.empty() ? "" : ".") + ext;
}

PromptResult TargetDisk::prompt_empty() { return prompt(true); }

PromptResult TargetDisk::prompt_replacement() { return prompt(false); }

PromptResult TargetDisk::prompt(bool may_skip) {
  const bool skipped = may_skip && skip_prompts_ > 0;
  if (skipped) --skip_prompts_;
  if (skipped) return PROMPT_SKIPPED;
  ++started_;
  if (!drive_) return PROMPT_SKIPPED;
  for (;;) {
    // What went onto the diskette in the drive reaches it before the user
    // is asked to take it out.
    dos::sync_all();
    std::printf("Zalozte PRAZDNOU disketu do %c:, stisknete Enter.\n", drive_);
    std::printf("Neni-li disketa k dispozici, stisknete C (konec): ");
    dos::flush_console();
    diskette_beep();
    int key = dos::getche();
    dos::diskettes_may_change();
    if (key == dos::DOS_EOF) key = 'C';  // the way out: files get cleaned up
    std::printf("\n");
    key &= ~0x20;
    if (key == 'C') return PROMPT_GAVE_UP;
    if (key == KEY_ENTER) {
      dos::disk_confirmed(drive_ - 'A', char(std::toupper((unsigned char)type_)));
      // A write-protected diskette is left as it is, and another asked for.
      if (usable_diskette(drive_) && list_disk(drive_, case_map_) == DISK_EMPTY) return PROMPT_READY;
    }
  }
}

PromptResult TargetDisk::room_for(const char *shown, long bytes, bool &changed) {
  changed = false;
  for (;;) {
    long unit = dos::cluster_size(drive_ - 'A');
    long free = dos::disk_free(drive_ - 'A');
    if (unit <= 0 || free < 0) return PROMPT_READY;  // the copy will tell
    long need = (bytes + unit - 1) / unit * unit;
    if (free >= need) return PROMPT_READY;
    char have[16], want[16];
    std::printf("Na diskete v %c: je volno jen %s B, soubor %s potrebuje %s B !\n", drive_,
                group_digits(int32_t(free), have), shown, group_digits(int32_t(need), want));
    if (prompt_replacement() == PROMPT_GAVE_UP) return PROMPT_GAVE_UP;
    changed = true;
  }
}

PromptResult TargetDisk::ensure_room(const char *shown, const char *path, const char *unzip) {
  if (!drive_) return PROMPT_READY;
  for (;;) {
    bool changed = false;
    if (room_for(shown, dos::file_length(path), changed) == PROMPT_GAVE_UP) return PROMPT_GAVE_UP;
    if (!changed || !unzip) return PROMPT_READY;
    // The diskette taken instead gets PKUNZIP.EXE too; then its room is
    // looked at again.
    copy_to_root(unzip);
  }
}

bool TargetDisk::reads_back(const std::vector<WrittenFile> &files, const char *disk_name, int label) const {
  return check(files, true, disk_name, label);
}

bool TargetDisk::label_reads_back(const std::vector<WrittenFile> &files, const char *disk_name,
                                  int label) const {
  return check(files, false, disk_name, label);
}

bool TargetDisk::check(const std::vector<WrittenFile> &files, bool compare, const char *disk_name,
                       int label) const {
  // The copies were made by another process, the label by this one; what
  // they wrote must come back from the medium, not from what the host
  // still holds of it.
  dos::reread_medium(drive_ - 'A');
  bool all_same = true;
  for (const WrittenFile &f : files) {
    ReadBack r = compare ? compare_copy(f.source, f.dest, disk_name) : ReadBack::same;
    if (r == ReadBack::same) continue;
    all_same = false;
    if (r == ReadBack::differs)
      std::printf("Kontrola zapisu: %s na diskete %s se lisi od zapsaneho!\n", f.dest.c_str(), disk_name);
    else
      std::printf("Kontrola zapisu: %s na diskete %s nelze precist!\n", f.dest.c_str(), disk_name);
  }
  if (label) {
    char text[LABEL_FIELD];
    segment_label(text, label - 1);
    const LabelResult r = check_volume_label(drive_, text);
    if (r != LabelResult::done) all_same = false;
    if (r == LabelResult::differs)
      std::printf("Kontrola zapisu: jmenovka diskety %s se lisi od zapsane!\n", text);
    else if (r != LabelResult::done)
      std::printf("Kontrola zapisu: jmenovku diskety %s nelze precist!\n", text);
  }
  if (all_same) return true;
  // None of these copies is trusted: they all go onto another diskette,
  // and none stays here to be taken for a good one.
  std::string names;
  for (const WrittenFile &f : files) {
    dos::remove(f.dest.c_str());
    names += " " + f.dest;
  }
  std::printf("Disketa %s je vadna; znovu zapisu na jinou:%s\n", disk_name, names.c_str());
  return false;
}

int TargetDisk::copy_to_root(const char *path) const {
  std::string command = "copy ";
  if (!append_word(command, path)) return -1;
  command += ' ';
  if (!append_word(command, root_name(path).c_str())) return -1;
  return run_command(command.c_str());
}

bool TargetDisk::label(int number) const {
  if (!drive_) return true;
  char text[LABEL_FIELD];
  segment_label(text, number - 1);
  if (write_volume_label(drive_, text) != LabelResult::refused) return true;
  std::printf("Disketa v jednotce %c: je chranena proti zapisu!\n", drive_);
  return false;
}

void TargetDisk::unlabel() const {
  if (drive_) write_volume_label(drive_, dos::fat::NO_LABEL);
}


