// A small ZIP writer for tests (stored members, every byte known).
#include "tests/support/zip_builder.h"

#include <algorithm>
#include <cstdio>

#include "tests/support/support.h"
#include "tests/support/zip_reader.h"

namespace test {

namespace {

// Produces ZIP archives as byte strings, whole or cut into segments, plus filler data and data
// forced to a chosen CRC-32. build_zip writes each local record to the output while collecting the
// directory in a second string, then appends the directory and the end record. build_chopped takes
// build_zip's result apart and rewrites its positions as pairs of segment and offset. Number
// fields go out low byte first, and put16 keeps just the low 16 bits of its value.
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
  // Subtracted from each position written. With a 100-byte stub the first member's offset is 100
  // when the stub counts and 0 when it does not.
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
    // The central entry carries the real CRC and sizes even when the local header has zeros.
    bool zeros = descriptor && !m.sizes_in_local;
    put32(out, zeros ? 0 : crc);
    put32(out, zeros ? 0 : size);
    put32(out, zeros ? 0 : size);
    // A local_extra that is set but empty still replaces extra here.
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

std::vector<std::string> build_chopped(const std::vector<ZipMember> &members,
                                       const std::vector<size_t> &sizes, const std::string &comment) {
  const std::string plain = build_zip(members);
  // Segment ends as stream positions.
  std::vector<size_t> cuts;
  for (size_t size : sizes) cuts.push_back((cuts.empty() ? 0 : cuts.back()) + size);
  // A cut belongs to the segment it opens: with cuts 100 and 250, position 99 is in segment 0, 100
  // in 1 and 250 in 2.
  auto segment_of = [&](size_t at) {
    size_t s = 0;
    while (s < cuts.size() && cuts[s] <= at) ++s;
    return s;
  };
  auto segment_start = [&](size_t s) { return s == 0 ? size_t(0) : cuts[s - 1]; };
  // The last segment has no end, so the padding loop below stops there at the latest.
  auto segment_end = [&](size_t s) { return s < cuts.size() ? cuts[s] : std::string::npos; };

  const size_t end_at = plain.rfind(std::string("PK\x05\x06", 4));
  // Without a stub, the stored directory offset is also its position in plain.
  const size_t cd = le32(plain, end_at + 16);
  std::string stream("PK\x07\x08", 4);
  stream += plain.substr(0, cd);
  size_t first_segment = 0, first_offset = 0, directory_size = 0;
  std::vector<size_t> entry_segments;
  for (size_t at = cd; at < end_at;) {
    std::string entry = plain.substr(at, 46 + le16(plain, at + 28) + le16(plain, at + 30) + le16(plain, at + 32));
    // Loops because the next segment may be too small as well. With a cut at 100, 80 bytes in the
    // stream and a 50-byte entry, 20 zeros go in and the entry starts segment 1; an exact fit
    // needs none.
    while (stream.size() + entry.size() > segment_end(segment_of(stream.size())))
      stream.append(segment_end(segment_of(stream.size())) - stream.size(), '\0');
    // The spanning marker moved every local record on by 4 bytes.
    const size_t local = le32(entry, 42) + 4;
    set16(entry, 34, uint32_t(segment_of(local)));
    set32(entry, 42, uint32_t(local - segment_start(segment_of(local))));
    // Taken after the padding, so the directory starts at its first entry and not at the zeros.
    if (entry_segments.empty()) {
      first_segment = segment_of(stream.size());
      first_offset = stream.size() - segment_start(first_segment);
    }
    entry_segments.push_back(segment_of(stream.size()));
    directory_size += entry.size();
    stream += entry;
    at += entry.size();
  }
  // Cuts at or past the total length would leave empty segments at the end. With cuts 100 and 500
  // and a total of 300, 500 goes and the last segment is 1.
  const size_t total = stream.size() + 22 + comment.size();
  while (!cuts.empty() && cuts.back() >= total) cuts.pop_back();
  const size_t last = cuts.size();
  std::string end("PK\x05\x06", 4);
  end.append(18, '\0');
  set16(end, 4, uint32_t(last));
  set16(end, 6, uint32_t(first_segment));
  set16(end, 8, uint32_t(std::count(entry_segments.begin(), entry_segments.end(), last)));
  set16(end, 10, uint32_t(entry_segments.size()));
  set32(end, 12, uint32_t(directory_size));
  set32(end, 16, uint32_t(first_offset));
  set16(end, 20, uint32_t(comment.size()));
  stream += end + comment;

  std::vector<std::string> segments;
  size_t from = 0;
  for (size_t cut : cuts) {
    segments.push_back(stream.substr(from, cut - from));
    from = cut;
  }
  segments.push_back(stream.substr(from));
  return segments;
}

std::string pseudo_random(uint32_t size, uint32_t seed) {
  std::string data(size, '\0');
  // The + 1 gives seed 0 a nonzero start, since a zero state would stay zero forever.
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
  // Undoes one CRC step: the top byte of the register finds the table entry used, and the value
  // stored restores the bits shifted out.
  for (uint32_t i = 0; i < 256; ++i) reverse[table[i] >> 24] = (table[i] << 8) ^ i;
  uint32_t forward = crc32(data) ^ 0xFFFFFFFFu;
  uint32_t back = crc ^ 0xFFFFFFFFu;
  // Steps back from the wanted register over four bytes, feeding in the register reached after
  // data; what remains is the four bytes to append, low byte first.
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
    // A seed per member keeps members of equal size from sharing content.
    m.data = pseudo_random(size, n + 1);
    members.push_back(m);
    ++n;
  }
  return members;
}

}  // namespace test
