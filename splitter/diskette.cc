// Diskette services: the empty-diskette prompt with its beep, the listing of
// a diskette, and the read-back of what was copied onto it.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "splitter/engine.h"

namespace {

constexpr unsigned READ_BACK_BLOCK = 64 * 1024;

enum class ReadBack { same, differs, unreadable };

// `dest` read from the diskette and compared with `source`.
ReadBack compare_copy(const std::string &source, const std::string &dest) {
  std::vector<unsigned char> want_block(READ_BACK_BLOCK), got_block(READ_BACK_BLOCK);
  unsigned char *want = want_block.data(), *got = got_block.data();
  int from = dos::open(source.c_str(), dos::O_READ);
  int on_disk = dos::open(dest.c_str(), dos::O_READ);
  ReadBack result = from >= 0 && on_disk >= 0 ? ReadBack::same : ReadBack::unreadable;
  while (result == ReadBack::same) {
    int a = dos::read(from, want, READ_BACK_BLOCK);
    int b = dos::read(on_disk, got, READ_BACK_BLOCK);
    if (a < 0 || b < 0)
      result = ReadBack::unreadable;
    else if (a != b || std::memcmp(want, got, size_t(a)) != 0)
      result = ReadBack::differs;
    else if (a == 0)
      break;
  }
  if (from >= 0) dos::close(from);
  if (on_disk >= 0) dos::close(on_disk);
  return result;
}

}  // namespace

std::string disk_root_name(char drive, const char *path) {
  dos::PathParts parts = dos::fnsplit(path);
  return std::string(1, drive) + ":\\" + parts.name + parts.ext;
}

bool disk_reads_back(char drive, const std::vector<WrittenFile> &files, const char *disk_name) {
  // The copies were made by another process; what it wrote must come back
  // from the medium, not from what the host still holds of it.
  dos::reread_medium(drive - 'A');
  bool all_same = true;
  for (const WrittenFile &f : files) {
    ReadBack r = compare_copy(f.source, f.dest);
    if (r == ReadBack::same) continue;
    all_same = false;
    if (r == ReadBack::differs)
      std::printf("Kontrola zapisu: %s na diskete %s se lisi od zapsaneho!\n", f.dest.c_str(), disk_name);
    else
      std::printf("Kontrola zapisu: %s na diskete %s nelze precist!\n", f.dest.c_str(), disk_name);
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

namespace {
long started = 0;
}  // namespace

long disks_started() { return started; }

PromptResult prompt_empty_disk(const Settings &settings, int &skip_prompts) {
  PromptResult result = PROMPT_SKIPPED;
  if (skip_prompts <= 0) ++started;
  const char drive = settings.target_drive;
  if (drive && skip_prompts <= 0) {
    for (;;) {
      // What went onto the diskette in the drive reaches it before the
      // user is asked to take it out.
      dos::sync_all();
      std::printf("Zalozte PRAZDNOU disketu do %c:, stisknete Enter.\n", drive);
      std::printf("Neni-li disketa k dispozici, stisknete C (konec): ");
      dos::flush_console();
      diskette_beep();
      int key = dos::getche();
      dos::diskettes_may_change();
      if (key == dos::DOS_EOF) key = 'C';  // the way out: files get cleaned up
      std::printf("\n");
      key &= ~0x20;
      if (key == 'C') {
        result = PROMPT_GAVE_UP;
        break;
      }
      if (key == KEY_ENTER) {
        dos::disk_confirmed(drive - 'A', char(std::toupper((unsigned char)settings.disk_type)));
        if (list_disk(drive) == DISK_EMPTY) {
          result = PROMPT_READY;
          break;
        }
      }
    }
  }
  if (skip_prompts > 0) --skip_prompts;
  return result;
}

PromptResult ensure_room(const Settings &settings, const char *name, long bytes, bool &changed) {
  changed = false;
  const char drive = settings.target_drive;
  if (!drive) return PROMPT_READY;
  for (;;) {
    long unit = dos::cluster_size(drive - 'A');
    long free = dos::disk_free(drive - 'A');
    if (unit <= 0 || free < 0) return PROMPT_READY;  // the copy will tell
    long need = (bytes + unit - 1) / unit * unit;
    if (free >= need) return PROMPT_READY;
    char have[16], want[16];
    std::printf("Na diskete v %c: je volno jen %s B, soubor %s potrebuje %s B !\n", drive,
                group_digits(int32_t(free), have), name, group_digits(int32_t(need), want));
    int no_skip = 0;
    if (prompt_empty_disk(settings, no_skip) == PROMPT_GAVE_UP) return PROMPT_GAVE_UP;
    changed = true;
  }
}

DiskContents list_disk(char drive_letter) {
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
      upcase_str(name);
    } else {
      for (char *p = name; *p; ++p) *p = char(std::tolower((unsigned char)*p));
    }
    std::printf("%s\n", name);
  } while (++shown < 7 && dos::findnext(&blk) == 0);
  dos::findclose(&blk);
  return DISK_NOT_EMPTY;
}
