// libFuzzer target: the input is a diskette image. Every directory is
// listed, every file read, and a few changes made, through the FAT drive.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/fat/fat_volume.h"
#include "tests/support/memory_device.h"

namespace {

void walk(dos::Drive &d, const std::string &dir, int depth) {
  // Directories may loop; the depth bounds the walk, not the drive.
  if (depth > 6) return;
  std::vector<dos::DirEntry> entries;
  if (d.list(dir, entries) != 0) return;
  for (const dos::DirEntry &e : entries) {
    if (e.attrib & dos::FA_LABEL) continue;
    std::string path = (dir == "\\" ? dir : dir + "\\") + e.name;
    dos::DirEntry st;
    d.stat(path, st);
    if (e.attrib & dos::FA_DIREC) {
      walk(d, path, depth + 1);
      continue;
    }
    auto f = d.open(path, dos::OpenMode::Read);
    if (!f) continue;
    char buf[4096];
    long size = f->size();
    for (long at = 0; at < size && at < (1L << 20); at += long(sizeof buf))
      if (f->pread(buf, long(sizeof buf), at) < 0) break;
    f->close();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto device = std::make_unique<dos::fat::MemoryDevice>(std::vector<uint8_t>(data, data + size));
  std::shared_ptr<dos::Drive> drive = dos::fat::make_fat_volume(std::move(device));
  walk(*drive, "\\", 0);
  // Changes on whatever the image holds.
  std::vector<char> text(3000, 'x');
  if (auto f = drive->open("\\FUZZ.TMP", dos::OpenMode::CreateTruncate)) {
    f->pwrite(text.data(), long(text.size()), 0);
    f->truncate(700);
    f->close();
  }
  drive->mkdir("\\FUZZDIR");
  drive->rename("\\FUZZ.TMP", "\\FUZZDIR\\MOVED.TMP");
  walk(*drive, "\\", 0);
  drive->remove("\\FUZZDIR\\MOVED.TMP");
  drive->rmdir("\\FUZZDIR");
  drive->free_space();
  return 0;
}
