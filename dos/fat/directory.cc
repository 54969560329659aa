// 8.3 names, directory entries and the directory iterator.
#include "dos/fat/directory.h"

#include <cerrno>
#include <cstring>

#include "dos/host.h"

namespace dos::fat {
namespace {

bool name_char(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string trimmed(const uint8_t *p, int n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char *>(p), size_t(n));
}

}  // namespace

bool to_83(const std::string &name, uint8_t out[NAME_LEN]) {
  std::memset(out, ' ', NAME_LEN);
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    char c = host::upper(base[i]);
    if (!name_char((unsigned char)c)) return false;
    out[i] = uint8_t(c);
  }
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = host::upper(ext[i]);
    if (!name_char((unsigned char)c)) return false;
    out[8 + i] = uint8_t(c);
  }
  if (out[0] == NAME_DELETED) out[0] = NAME_KANJI_E5;
  return true;
}

std::string from_83(const uint8_t *e) {
  if (e[DIR_ATTR] & ATTR_VOLUME_ID) return trimmed(e, NAME_LEN);
  std::string name = trimmed(e, 8), ext = trimmed(e + 8, 3);
  if (!name.empty() && (unsigned char)name[0] == NAME_KANJI_E5) name[0] = char(NAME_DELETED);
  return ext.empty() ? name : name + "." + ext;
}

void new_entry(uint8_t *e, const uint8_t *name, uint8_t attr) {
  const Stamp now = stamp_now();
  std::memset(e, 0, DIR_ENTRY_LEN);
  std::memcpy(e, name, NAME_LEN);
  e[DIR_ATTR] = attr;
  put16(e + DIR_CRT_DATE, now.date);
  put16(e + DIR_CRT_TIME, now.time);
  put16(e + DIR_LST_ACC_DATE, now.date);
  put16(e + DIR_WRT_DATE, now.date);
  put16(e + DIR_WRT_TIME, now.time);
}

void mark_written(uint8_t *e, unsigned first_cluster, uint32_t size) {
  const Stamp now = stamp_now();
  put16(e + DIR_FST_CLUS_LO, first_cluster);
  put32(e + DIR_FILE_SIZE, size);
  put16(e + DIR_WRT_DATE, now.date);
  put16(e + DIR_WRT_TIME, now.time);
  e[DIR_ATTR] |= ATTR_ARCHIVE;
}

DirEntry dir_entry(const uint8_t *e) {
  DirEntry out;
  out.name = from_83(e);
  out.attrib = e[DIR_ATTR];
  out.date = get16(e + DIR_WRT_DATE);
  out.time = get16(e + DIR_WRT_TIME);
  out.size = e[DIR_ATTR] & (ATTR_DIRECTORY | ATTR_VOLUME_ID) ? 0 : get32(e + DIR_FILE_SIZE);
  return out;
}

std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

int DirIterator::open(SectorDevice &device, const Layout &layout, const FatTable &fat, DirRef dir) {
  device_ = &device;
  sectors_.clear();
  entries_ = 0;
  at_ = 0;
  index_ = -1;
  failed_ = false;
  if (dir.root) {
    limit_ = long(layout.bpb.root_ent_cnt);
    for (long s = 0; s < layout.root_sectors; ++s) sectors_.push_back(layout.root_start + s);
    return 0;
  }
  limit_ = -1;
  std::vector<unsigned> cls;
  if (dir.cluster == 0 || fat.chain(dir.cluster, cls) != 0) {
    errno = EIO;
    return -1;
  }
  for (unsigned cl : cls)
    for (unsigned s = 0; s < layout.bpb.sec_per_clus; ++s)
      sectors_.push_back(layout.cluster_sector(cl) + long(s));
  return 0;
}

bool DirIterator::next() {
  if (failed_ || (limit_ >= 0 && entries_ >= limit_)) return false;
  if (index_ < 0 || index_ + 1 == ENTRIES_PER_SECTOR) {
    size_t want = index_ < 0 ? 0 : at_ + 1;
    if (want >= sectors_.size()) return false;
    if (device_->read(sectors_[want], 1, sector_) != 0) {
      failed_ = true;
      return false;
    }
    at_ = want;
    index_ = 0;
  } else {
    ++index_;
  }
  ++entries_;
  return true;
}

}  // namespace dos::fat

