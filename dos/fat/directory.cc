// 8.3 names, directory entries and the directory iterator.
#include "dos/fat/directory.h"

#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos::fat {
namespace {

// `name` as the bytes of the code page of the run: each character of a
// UTF-8 name by the byte that holds it (false for one the page has not, and
// for a name that is not UTF-8). Without a code page the bytes stay as
// they are.
bool to_oem(const std::string &name, std::string &out) {
  out.clear();
  if (!has_case_map()) {
    out = name;
    return true;
  }
  if (!valid_utf8(name.c_str())) return false;
  for (const char *p = name.c_str(); *p;) {
    const char32_t c = next_utf8(p);
    const int b = c < 128 ? int(c) : oem_byte(c);
    if (b < 0) return false;
    out += char(b);
  }
  return true;
}

// The bytes of a name on the diskette as the programs see them: UTF-8 by
// the code page of the run, or as they are without one.
std::string from_oem(const uint8_t *p, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (p[i] < 128 || !has_case_map())
      out += char(p[i]);
    else
      append_utf8(out, oem_char(p[i]));
  }
  return out;
}

// The length of a name field without its trailing blanks.
int trimmed(const uint8_t *p, int n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

}  // namespace

bool to_83(const std::string &name, uint8_t out[NAME_LEN]) {
  std::memset(out, ' ', NAME_LEN);
  std::string oem;
  if (!to_oem(name, oem)) return false;
  size_t dot = oem.find('.');
  std::string base = oem.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : oem.substr(dot + 1);
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  // Upper case as DOS makes it: a to z, and the code page's letters by its
  // country case map.
  auto capital = [](char c) { return case_map((unsigned char)host::upper(c)); };
  for (size_t i = 0; i < base.size(); ++i) {
    unsigned char c = capital(base[i]);
    if (!short_name_char(c)) return false;
    out[i] = c;
  }
  for (size_t i = 0; i < ext.size(); ++i) {
    unsigned char c = capital(ext[i]);
    if (!short_name_char(c)) return false;
    out[8 + i] = c;
  }
  if (out[0] == NAME_DELETED) out[0] = NAME_KANJI_E5;
  return true;
}

std::string from_83(const uint8_t *e) {
  uint8_t field[NAME_LEN];
  std::memcpy(field, e, NAME_LEN);
  if (e[DIR_ATTR] & ATTR_VOLUME_ID) return from_oem(field, trimmed(field, NAME_LEN));
  if (field[0] == NAME_KANJI_E5) field[0] = NAME_DELETED;
  std::string name = from_oem(field, trimmed(field, 8)), ext = from_oem(field + 8, trimmed(field + 8, 3));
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
  lost_ = false;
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
    for (;; ++want) {
      if (want >= sectors_.size() || (limit_ >= 0 && entries_ >= limit_)) return false;
      if (device_->read(sectors_[want], 1, sector_) == 0) break;
      if (limit_ < 0) {
        failed_ = true;
        return false;
      }
      // The root directory: its entries there are lost, the others stay.
      lost_ = true;
      entries_ += ENTRIES_PER_SECTOR;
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

