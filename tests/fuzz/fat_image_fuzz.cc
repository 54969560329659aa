// libFuzzer target: the input is a diskette image. Every directory is
// listed, every file read, and a few changes made, through the FAT drive.
// Whatever the image holds, the drive keeps the contracts of drive.h: a
// read gives at most what was asked, a write all of it or nothing, and a
// file written and cut holds what it was given up to the cut.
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
    for (long at = 0; at < size && at < (1L << 20); at += long(sizeof buf)) {
      const long got = f->pread(buf, long(sizeof buf), at);
      if (got < -1 || got > long(sizeof buf)) std::abort();
      if (got <= 0) break;
    }
    f->close();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto device = std::make_unique<dos::fat::MemoryDevice>(std::vector<uint8_t>(data, data + size));
  std::shared_ptr<dos::Drive> drive = dos::fat::make_fat_volume(std::move(device));
  walk(*drive, "\\", 0);
  // Changes on whatever the image holds.
  const std::vector<char> text(3000, 'x');
  const long cut = 700;
  if (auto f = drive->open("\\FUZZ.TMP", dos::OpenMode::CreateTruncate)) {
    const long put = f->pwrite(text.data(), long(text.size()), 0);
    if (put != -1 && put != long(text.size())) std::abort();
    if (put != -1 && f->truncate(cut) == 0) {
      std::vector<char> back(text.size());
      if (f->size() != cut || f->pread(back.data(), long(back.size()), 0) != cut ||
          std::memcmp(back.data(), text.data(), size_t(cut)) != 0)
        std::abort();
    }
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
