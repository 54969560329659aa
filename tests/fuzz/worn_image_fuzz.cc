// libFuzzer target: a worn diskette. The input is the sectors that cannot
// be read (byte 0: how many, up to MAX_BAD; then each as a 16-bit number),
// then the image. The FAT drive over it, behind the drive's retries, lists
// the root directory, reads every file there and the volume label (as the
// joiner reads a PKBACK# label, by absolute sectors through drive A:), and
// the same is done on the image without bad sectors. Whatever the image
// holds: a worn volume is never written; a file read whole off it holds what
// it holds on the sound image, where both FAT copies agree; the label found
// is the sound image's wherever the root directory reads whole; a worn
// volume offers no room.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/volume_label.h"
#include "dos/dos.h"
#include "dos/fat/fat_records.h"
#include "dos/fat/fat_volume.h"
#include "dos/host.h"
#include "tests/support/memory_device.h"

namespace {

constexpr size_t MAX_BAD = 4;

// What one volume gave.
struct Seen {
  int listed = -1;                               // list's result
  std::map<std::string, dos::DirEntry> entries;  // by name (the first of a name)
  std::map<std::string, int> names;              // how often each name is listed
  std::map<std::string, std::string> files;      // read whole
  LabelResult label_result = LabelResult::unreadable;
  char label[LABEL_FIELD] = {};
  long free = 0;
};

Seen look(std::vector<uint8_t> image, const std::vector<long> &bad, long &written) {
  auto device = std::make_unique<dos::fat::MemoryDevice>(std::move(image));
  dos::fat::MemoryDevice *medium = device.get();
  medium->fail_reads_of(-1);
  for (long s : bad) medium->also_fail_reads_of(s);
  std::shared_ptr<dos::Drive> volume = dos::fat::make_fat_volume(dos::fat::with_read_retries(std::move(device)));
  Seen seen;
  std::vector<dos::DirEntry> entries;
  seen.listed = volume->list("\\", entries);
  if (seen.listed >= 0) {
    for (const dos::DirEntry &e : entries) {
      if (e.attrib & (dos::FA_LABEL | dos::FA_DIREC)) continue;
      if (++seen.names[e.name] > 1 || !seen.entries.emplace(e.name, e).second) continue;
      auto f = volume->open("\\" + e.name, dos::OpenMode::Read);
      if (!f) continue;
      const long size = f->size();
      if (size < 0 || size > (1L << 22)) continue;
      std::string data(size_t(size), '\0');
      const long got = f->pread(data.data(), size, 0);
      if (got > size || got < -1) std::abort();
      if (got == size) seen.files[e.name] = data;
    }
  }
  seen.free = volume->free_space();
  dos::host::set_drive(0, std::make_unique<dos::fat::VolumeDrive>(volume));
  seen.label_result = read_volume_label(seen.label, 0);
  dos::host::set_drive(0, nullptr);
  volume->sync();
  written = medium->sectors_written();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t count = data[0] % (MAX_BAD + 1);
  if (size < 1 + 2 * count) return 0;
  std::vector<long> bad;
  for (size_t i = 0; i < count; ++i) bad.push_back(long(data[1 + 2 * i] | data[2 + 2 * i] << 8));
  const size_t skip = 1 + 2 * count;
  const std::vector<uint8_t> image(data + skip, data + size);
  long worn_written = 0, sound_written = 0;
  const Seen worn = look(image, bad, worn_written);
  const Seen sound = look(image, {}, sound_written);

  // Where the boot sector puts the FAT copies and the root directory.
  bool copies_agree = false, root_whole = true;
  if (image.size() >= size_t(dos::fat::SECTOR_SIZE)) {
    const dos::fat::Bpb bpb = dos::fat::read_bpb(image.data());
    const size_t fat = size_t(bpb.fat_sz16) * dos::fat::SECTOR_SIZE, first = size_t(bpb.rsvd_sec_cnt) * dos::fat::SECTOR_SIZE;
    copies_agree = bpb.num_fats >= 2 && first + bpb.num_fats * fat <= image.size();
    for (unsigned f = 1; copies_agree && f < bpb.num_fats; ++f)
      copies_agree = std::memcmp(image.data() + first, image.data() + first + f * fat, fat) == 0;
    for (long s : bad)
      if (s == 0 || (s >= bpb.root_start() && s < bpb.root_start() + bpb.root_sectors())) root_whole = false;
  }
  // A worn volume is never written, and offers no room.
  if (worn.listed == 1 && (worn_written != 0 || worn.free != -1)) std::abort();
  // What it gives is what the sound image holds: the same entries where
  // the root directory reads whole, the same data where the FAT copies
  // agree (a sector the first copy cannot give comes from the second).
  if (root_whole && worn.listed >= 0 && sound.listed >= 0) {
    if (worn.names != sound.names) std::abort();
    for (const auto &[name, bytes] : worn.files) {
      auto at = sound.files.find(name);
      if (copies_agree && sound.names.at(name) == 1 && (at == sound.files.end() || at->second != bytes))
        std::abort();
    }
  }
  if (root_whole && (worn.label_result != sound.label_result ||
                     (worn.label_result == LabelResult::done && std::strcmp(worn.label, sound.label) != 0)))
    std::abort();
  return 0;
}
