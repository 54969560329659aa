// A small ZIP writer for tests: stored members (method 0), so every byte of
// an archive is known, with the knobs the tests need (stub in front, comment,
// extra fields, data descriptors, bad offsets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ZipMember {
  std::string name;
  std::string data;             // stored as is
  std::string extra;            // local and central extra field
  std::string comment;          // file comment
  uint16_t method = 0;          // written as given; data is never compressed
  uint16_t flags = 0;           // bit 3 writes a data descriptor after the data
  uint16_t time = 0x6000, date = 0x2821;
  std::optional<std::string> local_extra;  // the local header's own, when it differs
  bool descriptor_signature = true;  // the descriptor starts with PK 7 8
  bool sizes_in_local = false;  // bit 3 with CRC and sizes in the local header too
};

struct ZipLayout {
  std::string stub;             // bytes in front of the first local header
  std::string comment;          // archive comment
  bool offsets_count_stub = true;  // false: as a stub put in front by cat
};

// Builds the archive; offsets count the stub unless told otherwise.
std::string build_zip(const std::vector<ZipMember> &members, const ZipLayout &layout = {});

// A chopped file of `members` (a member too large for any diskette travels
// so): the spanning marker, the local records, the directory entries and the
// end record as one stream, cut into segments of the given sizes (the last
// one takes the rest). Local records and the end record are cut anywhere; a
// directory entry never crosses a segment end, zeros fill the rest of a
// segment in front of one that does not fit and do not count in the
// directory's size. Each entry names the segment and offset of its local
// header; the end record the last segment, the segment and offset of the
// directory, its entries in the last segment and in all. This is the layout
// of a split archive as Info-ZIP and 7-Zip read it (X.z01, X.z02, ...,
// X.zip).
std::vector<std::string> build_chopped(const std::vector<ZipMember> &members,
                                       const std::vector<size_t> &sizes,
                                       const std::string &comment = "");

// Members of `count` files named FILEnnnn.DAT of the given sizes with
// deterministic pseudo-random content.
std::vector<ZipMember> members_of_sizes(const std::vector<uint32_t> &sizes,
                                        const std::string &prefix = "FILE");
std::string pseudo_random(uint32_t size, uint32_t seed);
// `data` with four bytes appended that make its CRC-32 `crc`.
std::string with_crc(const std::string &data, uint32_t crc);

}  // namespace test
