// Volume labels read and written by absolute sector access.
#include "common/volume_label.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/fat/fat_records.h"

namespace fat = dos::fat;

namespace {

// "Chyba" and the system's message for a failed sector access; `result`.
LabelResult sector_error(LabelResult result) {
  dos::flush_console();
  dos::print_error("Chyba");
  return result;
}

// The entry that takes the label: the label's own entry, else the first
// deleted entry, else the end of the directory. Not found when the walk
// failed (`walk` tells) or the root has no slot.
fat::EntryPlace label_slot(fat::RootDirectory &root, fat::RootDirectory::Walk &walk) {
  fat::EntryPlace slot, deleted;
  walk = root.walk([&](fat::EntryPlace at, const uint8_t *e) {
    if (e[0] == fat::NAME_DELETED) {
      if (!deleted.found()) deleted = at;
      return false;
    }
    if (!fat::is_volume_label(e)) return false;
    slot = at;
    deleted = fat::EntryPlace{};
    return true;
  });
  if (deleted.found())
    slot = deleted;
  else if (walk == fat::RootDirectory::Walk::end_mark)
    slot = root.end();
  return slot;
}

// The label of the root directory `root` (its boot sector read) into
// `label`: its 11 characters, or "" when it has none. false when a sector
// could not be read; with `pass_unreadable` only when the label is not
// among the entries of the sectors that could be read.
bool root_label(fat::RootDirectory &root, char label[LABEL_FIELD], bool pass_unreadable = false) {
  const fat::RootDirectory::Walk walk = root.walk(
      [&](fat::EntryPlace, const uint8_t *e) {
        if (e[0] == fat::NAME_DELETED || !fat::is_volume_label(e)) return false;
        std::memcpy(label, e, fat::NAME_LEN);
        label[fat::NAME_LEN] = 0;
        return true;
      },
      pass_unreadable);
  if (walk == fat::RootDirectory::Walk::failed) return false;
  if (walk != fat::RootDirectory::Walk::stopped && root.lost()) {
    errno = EIO;
    return false;
  }
  if (walk != fat::RootDirectory::Walk::stopped) label[0] = 0;
  return true;
}

}  // namespace

LabelResult write_volume_label(char drive_letter, const char *label) {
  const int drive = drive_letter - 'A';
  // What the drive holds back goes to the medium first, to be read there;
  // the medium is synced with the label at the next prompt.
  dos::flush_all();
  fat::RootDirectory root(drive);
  if (root.read_boot() != 0) return sector_error(LabelResult::unreadable);
  fat::RootDirectory::Walk walk;
  const fat::EntryPlace slot = label_slot(root, walk);
  if (walk == fat::RootDirectory::Walk::failed) return sector_error(LabelResult::unreadable);
  if (!slot.found()) {
    // No entry may be overwritten: the diskette stays without a label.
    std::printf("Korenovy adresar diskety %c: je plny, jmenovka %s nezapsana!\n", drive_letter,
                label);
    return LabelResult::not_written;
  }

  // The root directory's entry goes first, the boot sector's copy after
  // it: a diskette that holds only the first (its writes cut short between
  // the two) is repaired by fsck.fat, which copies the entry's label into
  // the boot sector, whereas a boot sector's label without its entry
  // would be dropped.
  LabelResult result = LabelResult::done;
  uint8_t *entry = root.entry(slot);
  if (!entry) return sector_error(LabelResult::unreadable);
  const dos::Stamp now = dos::stamp_now();
  std::memset(entry, 0, fat::DIR_ENTRY_LEN);
  std::memcpy(entry, label, fat::NAME_LEN);
  entry[fat::DIR_ATTR] = fat::ATTR_VOLUME_ID | fat::ATTR_ARCHIVE;
  fat::put16(entry + fat::DIR_WRT_TIME, now.time);
  fat::put16(entry + fat::DIR_WRT_DATE, now.date);
  if (root.store() != 0) {
    if (dos::write_refused(errno)) return LabelResult::refused;
    result = sector_error(LabelResult::not_written);
  }

  uint8_t boot[fat::SECTOR_SIZE];
  if (dos::absread(drive, 1, 0, boot) != 0) return sector_error(LabelResult::unreadable);
  // The label field exists only in the extended parameter block.
  if (fat::read_bpb(boot).ext_boot_sig) {
    std::memcpy(boot + fat::BS_VOL_LAB, label, fat::NAME_LEN);
    if (dos::abswrite(drive, 1, 0, boot) != 0) result = sector_error(LabelResult::not_written);
  }
  dos::invalidate_all();
  return result;
}

LabelResult check_volume_label(char drive_letter, const char *label) {
  const int drive = drive_letter - 'A';
  fat::RootDirectory root(drive);
  char found[LABEL_FIELD];
  uint8_t boot[fat::SECTOR_SIZE];
  if (root.read_boot() != 0 || !root_label(root, found) || dos::absread(drive, 1, 0, boot) != 0)
    return LabelResult::unreadable;
  if (std::strncmp(found, label, fat::NAME_LEN) != 0) return LabelResult::differs;
  if (fat::read_bpb(boot).ext_boot_sig && std::memcmp(boot + fat::BS_VOL_LAB, label, fat::NAME_LEN) != 0)
    return LabelResult::differs;
  return LabelResult::done;
}

LabelResult read_volume_label(char label[LABEL_FIELD], int drive) {
  fat::RootDirectory root(drive);
  char found[LABEL_FIELD];
  // A worn root directory: the label is found in any sector that reads.
  if (root.read_boot() != 0 || !root_label(root, found, true)) {
    dos::print_error("Chyba");
    return LabelResult::unreadable;
  }
  std::memcpy(label, found, LABEL_FIELD);
  return LabelResult::done;
}
