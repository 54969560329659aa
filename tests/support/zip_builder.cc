// A small ZIP writer for tests (stored members, every byte known).
#include "tests/support/zip_builder.h"

#include <cstdio>

#include "tests/support/support.h"

namespace test {

namespace {

void put16(std::string &s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void put32(std::string &s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace

std::string build_zip(const std::vector<ZipMember> &members, const ZipLayout &layout) {
  std::string out = layout.stub;
  std::string central;
  const uint32_t base = layout.offsets_count_stub ? 0 : uint32_t(layout.stub.size());
  for (const ZipMember &m : members) {
    uint32_t offset = uint32_t(out.size()) - base;
    uint32_t crc = crc32(m.data);
    uint32_t size = uint32_t(m.data.size());
    bool descriptor = (m.flags & 0x0008) != 0;
    out += "PK\x03\x04";
    put16(out, 10);
    put16(out, m.flags);
    put16(out, m.method);
    put16(out, m.time);
    put16(out, m.date);
    bool zeros = descriptor && !m.sizes_in_local;
    put32(out, zeros ? 0 : crc);
    put32(out, zeros ? 0 : size);
    put32(out, zeros ? 0 : size);
    const std::string &local_extra = m.local_extra ? *m.local_extra : m.extra;
    put16(out, uint32_t(m.name.size()));
    put16(out, uint32_t(local_extra.size()));
    out += m.name;
    out += local_extra;
    out += m.data;
    if (descriptor) {
      if (m.descriptor_signature) out += "PK\x07\x08";
      put32(out, crc);
      put32(out, size);
      put32(out, size);
    }
    central += "PK\x01\x02";
    put16(central, 20);
    put16(central, 10);
    put16(central, m.flags);
    put16(central, m.method);
    put16(central, m.time);
    put16(central, m.date);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, uint32_t(m.name.size()));
    put16(central, uint32_t(m.extra.size()));
    put16(central, uint32_t(m.comment.size()));
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += m.name;
    central += m.extra;
    central += m.comment;
  }
  uint32_t cd_offset = uint32_t(out.size()) - base;
  out += central;
  out += "PK\x05\x06";
  put16(out, 0);
  put16(out, 0);
  put16(out, uint32_t(members.size()));
  put16(out, uint32_t(members.size()));
  put32(out, uint32_t(central.size()));
  put32(out, cd_offset);
  put16(out, uint32_t(layout.comment.size()));
  out += layout.comment;
  return out;
}

std::string pseudo_random(uint32_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = char(x & 0xFF);
  }
  return data;
}

std::string with_crc(const std::string &data, uint32_t crc) {
  // CRC-32 runs backwards one byte at a time: the top byte of a table entry
  // names its index.
  uint32_t table[256], reverse[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) reverse[table[i] >> 24] = (table[i] << 8) ^ i;
  uint32_t forward = crc32(data) ^ 0xFFFFFFFFu;
  uint32_t back = crc ^ 0xFFFFFFFFu;
  for (int i = 3; i >= 0; --i)
    back = (back << 8) ^ reverse[back >> 24] ^ ((forward >> (8 * i)) & 0xFF);
  std::string out = data;
  put32(out, back);
  return out;
}

std::vector<ZipMember> members_of_sizes(const std::vector<uint32_t> &sizes,
                                        const std::string &prefix) {
  std::vector<ZipMember> members;
  uint32_t n = 0;
  for (uint32_t size : sizes) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04u.DAT", prefix.c_str(), unsigned(n));
    ZipMember m;
    m.name = name;
    m.data = pseudo_random(size, n + 1);
    members.push_back(m);
    ++n;
  }
  return members;
}

}  // namespace test
