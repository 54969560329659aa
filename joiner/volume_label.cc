// read_volume_label: a diskette's volume label straight from its boot sector
// and root directory.
#include <cstring>

#include "dos/fat/fat_records.h"
#include "joiner/joiner.h"

namespace joiner {

// `label` needs room for NAME_LEN + 1 bytes; the result is 0, or 4 after a message.
int read_volume_label(char *label, int drive) {
  namespace fat = dos::fat;
  fat::RootDirectory root(drive);
  if (root.read_boot() != 0) {
    dos::print_error("Chyba");
    return 4;
  }
  const fat::RootDirectory::Walk walk = root.walk([&](fat::EntryPlace, const uint8_t *e) {
    // Deleting an entry overwrites only its first name byte, so its attributes could still mark it
    // as a label.
    if (e[0] == fat::NAME_DELETED || !fat::is_volume_label(e)) return false;
    std::memcpy(label, e, fat::NAME_LEN);
    label[fat::NAME_LEN] = 0;
    return true;
  });
  if (walk == fat::RootDirectory::Walk::failed) {
    dos::print_error("Chyba");
    return 4;
  }
  // A disk without a label is no error: the caller gets an empty string.
  if (walk != fat::RootDirectory::Walk::stopped) label[0] = 0;
  return 0;
}

}  // namespace joiner
