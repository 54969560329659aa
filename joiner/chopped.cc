// join_chopped_file: the chopped file's segments read as one byte stream,
// its members and rewritten directory entries added to the work files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/volume_label.h"
#include "joiner/joiner.h"

namespace joiner {

namespace {

enum class Part { members, directory, end_record, end_reached };
enum class Phase { header, name, extra, data, descriptor, comment };

// The reassembly's own state, set up when a chopped file is found.
struct Chopped {
  uint32_t segment_starts[MAX_SEGMENTS] = {};
  int segment_count = 0;
  Part part = Part::members;
  Phase phase = Phase::header;
  // The record being gathered (local header, directory entry or end record)
  // and its bytes so far.
  unsigned char record[zip::CENTRAL_LEN] = {};
  int gather = 0;
  long remaining = 0;
  uint32_t data_remaining = 0;
  // The extra field of the record being gathered, and a local header's
  // values (a size that holds the ZIP64 mark taken from its ZIP64 block).
  std::vector<unsigned char> extra;
  zip::Zip64Values local;
  // The data descriptor behind a member with bit 3: its bytes so far and its
  // length once the first bytes have told it (0 before).
  unsigned char descriptor[zip::DESCRIPTOR_MAX_LEN] = {};
  int descriptor_have = 0, descriptor_len = 0;
  // The label of the diskette sought, and the one found in the drive.
  char wanted_label[LABEL_FIELD] = {};
  char found_label[LABEL_FIELD] = {};
  const char *refusal = nullptr;   // why the chopped file cannot be taken

  // The CRC check (when `checker` is set: arc.checker): the digest of every
  // member's data by where its local header lands, then each directory
  // entry judged once its name is complete.
  struct Seen {
    int64_t offset;
    Digest digest;
  };
  MemberChecker *checker = nullptr;
  std::vector<Seen> seen;
  bool digest_open = false;
  bool judging = false;
  uint32_t entry_offset = 0, entry_crc = 0, entry_usize = 0;
  std::string entry_name;

  // The directory entry whose name may be one of the members that go first
  // in the output: its name so far, its record's place in the members work
  // file and its own in the directory work file.
  bool front_name = false;
  std::string front;
  int64_t front_local = 0, front_entry = 0, front_entry_length = 0;
  // Where each segment begins in the stream of the chopped file (its
  // spanning marker at 0), and the stream position of the next byte.
  int64_t segment_base[MAX_SEGMENTS] = {};
  int64_t stream_pos = zip::SPAN_LEN;
  // The local records read: where each begins in the stream and lands in
  // the members work file, with its header and name, and the places of the
  // records that directory entries were written for. A record whose entry
  // is lost to a read error gets one made from its header.
  struct Record {
    int64_t stream = 0, work = 0;
    unsigned char header[zip::LOCAL_LEN] = {};
    std::string name;
  };
  std::vector<Record> records;
  int64_t record_stream = 0;   // of the local header being gathered
  std::vector<int64_t> entered;
  // Before the directory entry being gathered: the directory work file's
  // length, the entries and the check's counts.
  int64_t entry_directory_length = 0;
  uint32_t entry_count = 0;
  CheckTally entry_tally;

  // A segment that cannot be read is asked for once more on diskettes
  // (`tried_again`); when it fails again, or at once on the hard disk, the
  // chopped file is kept raw from the record then in progress on (`raw`:
  // from stream position raw_stream, which lands at raw_work of the members
  // work file, what cannot be read as zeros at `holes` there) and sorted
  // out by its directory at its end (`raw_end`: where its end record lies
  // in the members work file, -1 while none was found).
  bool tried_again = false;
  bool raw = false;
  int64_t raw_stream = 0, raw_work = 0, raw_end = -1;
  std::vector<std::pair<int64_t, int64_t>> holes;
};

// A method no member has: the check counts such a member as not checked.
constexpr unsigned NO_METHOD = zip::MAX_U16;

// Phase after a member's data: its descriptor when bit 3 is set, else the
// next header.
void end_of_data(Chopped &ch) {
  if (zip::get16(ch.record + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR) {
    ch.phase = Phase::descriptor;
    ch.descriptor_have = ch.descriptor_len = 0;
  } else {
    ch.phase = Phase::header;
  }
}

constexpr const char *FAULTY_MEMBER = "\nSekany soubor ma chybny clen; jeho cleny vynechavam!\n";

// One byte of a member's descriptor, after it has been written. The local
// header holds the CRC-32 and sizes the descriptor must repeat (8-byte
// sizes where it holds a ZIP64 block).
void take_descriptor_byte(Chopped &ch, int c) {
  const unsigned char *h = ch.record;
  const uint32_t crc = zip::get32(h + zip::LOC_CRC);
  ch.descriptor[ch.descriptor_have++] = (unsigned char)c;
  if (ch.descriptor_have == zip::DESCRIPTOR_PROBE)
    ch.descriptor_len = zip::descriptor_length(ch.descriptor, crc, ch.local.zip64_block);
  if (ch.descriptor_have < zip::DESCRIPTOR_PROBE || ch.descriptor_have < ch.descriptor_len) return;
  if (!zip::descriptor_matches(ch.descriptor, ch.descriptor_len, crc, ch.local.csize, ch.local.usize))
    ch.refusal = FAULTY_MEMBER;
  ch.phase = Phase::header;
}

// The member whose data went by last is complete.
void close_digest(Chopped &ch) {
  if (!ch.digest_open) return;
  ch.checker->end(ch.seen.back().digest);
  ch.digest_open = false;
}

// A local header in ch.record, landing at `offset` of the members work file.
void open_digest(Chopped &ch, int64_t offset) {
  close_digest(ch);
  const unsigned char *h = ch.record;
  unsigned flags = zip::get16(h + zip::LOC_FLAGS), method = zip::get16(h + zip::LOC_METHOD);
  // Sizes only in a data descriptor: the data's end is not known here.
  if ((flags & zip::FLAG_DATA_DESCRIPTOR) && zip::get32(h + zip::LOC_CSIZE) == 0) method = NO_METHOD;
  ch.seen.push_back({offset, Digest()});
  ch.checker->begin(ch.seen.back().digest, method, flags);
  ch.digest_open = true;
}

void feed_digest(Chopped &ch, const unsigned char *data, size_t n) {
  if (ch.digest_open) ch.checker->feed(ch.seen.back().digest, data, n);
}

// The directory entry, its name and extra field complete, against the
// digest of its member.
void judge_entry(Chopped &ch) {
  ch.judging = false;
  ch.entry_usize = uint32_t(zip::central_values(ch.record, ch.extra.data(), ch.extra.size()).usize);
  auto at = std::lower_bound(ch.seen.begin(), ch.seen.end(), int64_t(ch.entry_offset),
                             [](const Chopped::Seen &s, int64_t offset) { return s.offset < offset; });
  Digest lost;
  lost.checkable = true;
  lost.intact = false;
  const Digest &d = at != ch.seen.end() && at->offset == ch.entry_offset ? at->digest : lost;
  ch.checker->judge(d, ch.entry_crc, ch.entry_usize, ch.entry_name);
}

// Phase after a header, a name, an extra field or a file comment: the first
// of the parts still to come that is not empty. A member's extra field is
// followed by its data, a directory entry's by its comment.
void next_phase(Chopped &ch, Phase done) {
  const unsigned char *h = ch.record;
  const bool member = ch.part == Part::members;
  if (done == Phase::header) {
    ch.remaining = zip::get16(h + (member ? zip::LOC_NAME_LEN : zip::CEN_NAME_LEN));
    if (ch.remaining) return void(ch.phase = Phase::name);
  }
  if (done == Phase::header || done == Phase::name) {
    ch.remaining = zip::get16(h + (member ? zip::LOC_EXTRA_LEN : zip::CEN_EXTRA_LEN));
    ch.extra.clear();
    if (ch.remaining) return void(ch.phase = Phase::extra);
  }
  if (member) {
    // The data's size, from the ZIP64 block where the field holds the mark.
    ch.local = zip::local_values(h, ch.extra.data(), ch.extra.size());
    if (!ch.local.complete || !zip::fits32(ch.local.csize)) {
      ch.refusal = FAULTY_MEMBER;
      return;
    }
    ch.data_remaining = uint32_t(ch.local.csize);
    return ch.data_remaining ? void(ch.phase = Phase::data) : end_of_data(ch);
  }
  if (done != Phase::comment) {
    ch.remaining = zip::get16(h + zip::CEN_COMMENT_LEN);
    if (ch.remaining) return void(ch.phase = Phase::comment);
  }
  ch.phase = Phase::header;
}

// The entry being judged, once its name and extra field have gone by.
void judge_when_ready(Chopped &ch) {
  if (ch.judging && ch.phase != Phase::name && ch.phase != Phase::extra) judge_entry(ch);
}

// A directory entry begins: what the work files and the check held before
// it, for a salvage that must take it back out.
void mark_entry_start(const ArchiveState &arc, Chopped &ch) {
  ch.entry_directory_length = arc.directory_length;
  ch.entry_count = arc.entry_count;
  if (ch.checker) ch.entry_tally = ch.checker->tally;
}

// A complete directory entry header in ch.record: rebased and written.
// False, with the reason in ch.refusal, when it is no directory entry or
// names a segment that has not been read.
bool write_entry(ArchiveState &arc, Chopped &ch) {
  unsigned char *h = ch.record;
  if (!zip::has_signature(h, zip::KIND_CENTRAL)) {
    ch.refusal = "\nSekany soubor ma chybny adresar; jeho cleny vynechavam!\n";
    return false;
  }
  int disk = zip::get16(h + zip::CEN_DISK_START);
  if (disk > ch.segment_count) {
    ch.refusal = "\nSekany soubor odkazuje na usek, ktery nebyl nacten; jeho cleny vynechavam!\n";
    return false;
  }
  zip::put32(h + zip::CEN_LOCAL_OFFSET,
             zip::get32(h + zip::CEN_LOCAL_OFFSET) + ch.segment_starts[disk]);
  zip::put16(h + zip::CEN_DISK_START, 0);
  ch.front_name = may_be_front(zip::get16(h + zip::CEN_NAME_LEN));
  if (ch.front_name) {
    ch.front.clear();
    ch.front_local = zip::get32(h + zip::CEN_LOCAL_OFFSET);
    ch.front_entry = arc.directory_length;
    ch.front_entry_length = zip::CENTRAL_LEN + zip::central_tail(h);
  }
  ch.entered.push_back(zip::get32(h + zip::CEN_LOCAL_OFFSET));
  if (ch.checker) {
    ch.entry_offset = zip::get32(h + zip::CEN_LOCAL_OFFSET);
    ch.entry_crc = zip::get32(h + zip::CEN_CRC);
    ch.entry_name.clear();
    ch.judging = true;
  }
  dos::fwrite(h, 1, zip::CENTRAL_LEN, arc.directory_file);
  arc.entry_count += 1;
  arc.directory_length += zip::CENTRAL_LEN;
  ch.gather = 0;
  next_phase(ch, Phase::header);
  judge_when_ready(ch);
  return true;
}

// One byte of the member part: the local records.
void take_member_byte(ArchiveState &arc, Chopped &ch, int c) {
  unsigned char *h = ch.record;
  switch (ch.phase) {
    case Phase::header:
      // The first directory entry, too, may be pushed into the next
      // segment behind zero bytes: no record begins with a zero byte.
      if (ch.gather == 0 && c == 0) return;
      if (ch.gather == 0) ch.record_stream = ch.stream_pos;
      h[ch.gather++] = (unsigned char)c;
      if (ch.gather == zip::SIG_LEN && h[zip::SIG_KIND] == zip::KIND_CENTRAL) {
        close_digest(ch);
        ch.part = Part::directory;
        mark_entry_start(arc, ch);
      } else if (ch.gather == zip::LOCAL_LEN) {
        ch.records.push_back({ch.record_stream, arc.members_length, {}, {}});
        std::memcpy(ch.records.back().header, h, zip::LOCAL_LEN);
        if (ch.checker) open_digest(ch, arc.members_length);
        dos::fwrite(h, 1, zip::LOCAL_LEN, arc.members_file);
        arc.members_length += zip::LOCAL_LEN;
        ch.gather = 0;
        next_phase(ch, Phase::header);
      }
      return;
    case Phase::name:
    case Phase::extra:
      dos::fputc(c, arc.members_file);
      arc.members_length += 1;
      if (ch.phase == Phase::extra) ch.extra.push_back((unsigned char)c);
      else ch.records.back().name.push_back(char(c));
      if (--ch.remaining == 0) next_phase(ch, ch.phase);
      return;
    case Phase::descriptor:
      dos::fputc(c, arc.members_file);
      arc.members_length += 1;
      take_descriptor_byte(ch, c);
      return;
    default: {  // data, taken in blocks by the byte loop
      const unsigned char byte = (unsigned char)c;
      feed_digest(ch, &byte, 1);
      dos::fputc(c, arc.members_file);
      arc.members_length += 1;
      if (--ch.data_remaining == 0) end_of_data(ch);
      return;
    }
  }
}

// One byte of the directory part: the directory entries.
void take_directory_byte(ArchiveState &arc, Chopped &ch, int c) {
  unsigned char *h = ch.record;
  if (ch.phase == Phase::header) {
    // The writer pads a segment with zero bytes rather than cut an entry;
    // no record begins with a zero byte, so any length of padding is
    // passed over.
    if (ch.gather == 0 && c == 0) return;
    if (ch.gather == 0) mark_entry_start(arc, ch);
    h[ch.gather++] = (unsigned char)c;
    if (ch.gather == zip::SIG_LEN && h[zip::SIG_KIND] == zip::KIND_END) {
      ch.part = arc.end_saved ? Part::end_reached : Part::end_record;
    } else if (ch.gather == zip::CENTRAL_LEN) {
      write_entry(arc, ch);
    }
    return;
  }
  dos::fputc(c, arc.directory_file);
  arc.directory_length += 1;
  if (ch.front_name && ch.phase == Phase::name) {
    ch.front.push_back(char(c));
    if (ch.remaining == 1) {
      ch.front_name = false;
      note_front_entry(arc, ch.front, ch.front_local, ch.front_entry, ch.front_entry_length);
    }
  }
  if (ch.judging && ch.phase == Phase::name) ch.entry_name.push_back(char(c));
  if (ch.judging && ch.phase == Phase::extra) ch.extra.push_back((unsigned char)c);
  if (--ch.remaining == 0) {
    next_phase(ch, ch.phase);
    judge_when_ready(ch);
  }
}

// One byte of the end record and the comment behind it, gathered into
// end_template (its signature is already in ch.record).
void take_end_byte(ArchiveState &arc, Chopped &ch, int c) {
  unsigned char *h = ch.record;
  if (ch.gather < zip::END_LEN) {
    h[ch.gather++] = (unsigned char)c;
    if (ch.gather == zip::END_LEN) {
      std::memcpy(arc.end_template, h, zip::END_LEN);
      ch.remaining = zip::end_tail(h);
      if (ch.remaining == 0) ch.part = Part::end_reached;
    }
  } else {
    arc.end_template[ch.gather++] = (unsigned char)c;
    if (--ch.remaining == 0) ch.part = Part::end_reached;
  }
}

// One byte of the stream, in the state `ch` is in. Member bytes go to the
// members work file as they come, so that arc.members_length is its length
// at every segment's start.
void take_byte(ArchiveState &arc, Chopped &ch, int c) {
  if (ch.part == Part::members)
    take_member_byte(arc, ch, c);
  else if (ch.part == Part::end_record)
    take_end_byte(arc, ch, c);
  else
    take_directory_byte(arc, ch, c);
}

// Reads the open segment to its end, or until the stream is complete or a
// directory entry is refused.
void read_segment(ArchiveState &arc, Chopped &ch, dos::Stream *in) {
  unsigned char block[COPY_BLOCK];
  while (ch.part != Part::end_reached && !ch.refusal) {
    if (ch.part == Part::members && ch.phase == Phase::data) {
      size_t want = ch.data_remaining < sizeof block ? ch.data_remaining : sizeof block;
      size_t got = dos::fread(block, 1, want, in);
      if (got == 0) return;
      feed_digest(ch, block, got);
      dos::fwrite(block, 1, got, arc.members_file);
      arc.members_length += int64_t(got);
      ch.stream_pos += int64_t(got);
      ch.data_remaining -= uint32_t(got);
      if (ch.data_remaining == 0) end_of_data(ch);
      continue;
    }
    int c = dos::fgetc(in);
    if (c == dos::DOS_EOF) return;
    take_byte(arc, ch, c);
    ch.stream_pos += 1;
  }
}

bool normal_file_exists(const char *name) {
  dos::ffblk found;
  bool there = dos::findfirst(name, &found, dos::FA_NORMAL) == 0;
  dos::findclose(&found);
  return there;
}

// The first segment under piece_name; when the pieces carry another
// extension (self-extracting pieces), the chopped file is also looked for
// with ".ZIP", the name the splitter gives it whatever the pieces are
// called. piece_name is left naming the file found.
bool first_segment_exists(ArchiveState &arc) {
  if (normal_file_exists(arc.piece_name)) return true;
  char zip_name[PATH_FIELD];
  if (!chopped_file_fallback(zip_name, sizeof zip_name, arc.piece_name) ||
      !normal_file_exists(zip_name))
    return false;
  std::strcpy(arc.piece_name, zip_name);
  return true;
}

// A diskette inserted at the prompt for ch.wanted_label whose label was
// read as ch.found_label, another: which label it carries, or that it has
// none, and which it should carry.
void wrong_label(const Chopped &ch, int drive) {
  int shown = int(std::strlen(ch.found_label));
  while (shown > 0 && ch.found_label[shown - 1] == ' ') --shown;
  if (shown == 0)
    std::printf("Disketa v %c: nema jmenovku, ocekavana je %s.\n", 'A' + drive, ch.wanted_label);
  else
    std::printf("Disketa v %c: ma jmenovku %.*s, ocekavana je %s.\n", 'A' + drive, shown, ch.found_label,
                ch.wanted_label);
}

// The label of the diskette in `drive` into ch.found_label; false when it
// cannot be read. A drive without sectors (a host directory mapped as A:)
// holds no labelled diskette: after a prompt (`said`) that is said as for
// a drive without a diskette.
bool label_in_drive(Chopped &ch, int drive, bool said) {
  if (!dos::drive_is_diskette(drive)) {
    if (said) std::printf("V jednotce %c: neni disketa!\n", 'A' + drive);
    return false;
  }
  return read_volume_label(ch.found_label, drive) == LabelResult::done;
}

// Diskettes: the first segment's diskette. True when it is in the drive.
// With `ask_first` (the diskette in the drive could not be read) the prompt
// comes before the first look. A diskette inserted at the prompt that is
// not the one sought is explained before the prompt comes again; the one
// the piece loop left in the drive is looked at without a word.
bool find_first_diskette(RunState &run, ArchiveState &arc, Chopped &ch, bool ask_first) {
  const int drive = run.switch_letter - 'A';
  char prompt[80];
  std::snprintf(prompt, sizeof prompt, "Zalozte disketu %s, stisknete Enter, konec Esc...",
                ch.wanted_label);
  run.prompt_pending = false;
  for (bool look = !ask_first, inserted = false;; look = inserted = true) {
    if (look) {
      const bool labelled = label_in_drive(ch, drive, inserted);
      const bool right = labelled && std::strcmp(ch.found_label, ch.wanted_label) == 0;
      if (right && first_segment_exists(arc)) {
        run.prompt_pending = true;
        return true;
      }
      if (inserted && labelled && !right) wrong_label(ch, drive);
      if (inserted && right) std::printf("Sekany soubor %s nenalezen.\n", arc.piece_name);
    }
    if (ask_diskette(run, prompt, drive) == KEY_ESC) return false;
  }
}

// Diskettes: the diskette of the segment about to be read. False on Esc.
bool next_diskette(RunState &run, Chopped &ch) {
  const int drive = run.switch_letter - 'A';
  segment_label(ch.wanted_label, ch.segment_count);
  char prompt[80];
  std::snprintf(prompt, sizeof prompt, "Zalozte disketu %s, stisknete Enter, konec Esc...",
                ch.wanted_label);
  bool found = false;
  for (;;) {
    if (ask_diskette(run, prompt, drive) == KEY_ESC) break;
    if (label_in_drive(ch, drive, true)) {
      if (std::strcmp(ch.found_label, ch.wanted_label) == 0) {
        found = true;
        break;
      }
      wrong_label(ch, drive);
    }
  }
  std::printf(" Usek: ");
  return found;
}

// How the reassembly goes on after one of its steps.
enum class Go {
  read,       // a segment is open, to be read
  next,       // the segment was read to its end; the chopped file goes on in the next
  complete,   // the end record was reached
  left_out,   // the chopped file cannot be completed: reported
  fatal,      // reported; the run ends
};

Go incomplete(const Chopped &ch) {
  // Kept raw after a read error: what of it can be read is taken.
  if (ch.raw)
    std::printf("\nSekany soubor je neuplny; beru z nej, co lze precist.\n");
  else
    std::printf("\nSekany soubor je neuplny; jeho cleny ve spojenem archivu chybi.\n");
  return Go::left_out;
}

// ---------------------------------------------------------------- raw

// The chopped file kept raw from the record that was in progress at the
// start of segment `ch.segment_count` (the work files and `ch` as they
// were there): that record's bytes so far stay in the members work file or
// go there now, and every byte from there on follows as it comes. A
// directory entry cut by the segment start is taken back out of the
// directory work file (its member gets an entry made from its local
// header). GO_ON or STOP_FATAL.
Status start_raw(RunState &run, ArchiveState &arc, Chopped &ch) {
  ch.raw_stream = ch.stream_pos;
  ch.raw_work = arc.members_length;
  if (ch.part == Part::members && ch.phase == Phase::header) {
    // A local header cut by the segment end: its bytes from the previous
    // segment.
    ch.raw_stream -= ch.gather;
    if (ch.gather > 0 && dos::fwrite(ch.record, 1, size_t(ch.gather), arc.members_file) != size_t(ch.gather))
      return STOP_FATAL;
    arc.members_length += ch.gather;
  } else if (ch.part == Part::members) {
    // The record in progress is in the members work file from its header on.
    ch.raw_stream = ch.records.back().stream;
    ch.raw_work = ch.records.back().work;
    ch.records.pop_back();
    if (ch.digest_open) {
      ch.checker->end(ch.seen.back().digest);
      ch.seen.pop_back();
      ch.digest_open = false;
    }
  } else if (ch.part == Part::directory && (ch.gather > 0 || ch.phase != Phase::header)) {
    if (ch.checker) ch.checker->tally = ch.entry_tally;
    WorkMark m = set_mark(arc);
    m.directory_length = ch.entry_directory_length;
    m.entry_count = ch.entry_count;
    if (roll_back(run, arc, m) != GO_ON) return STOP_FATAL;
    ch.judging = false;
  }
  ch.raw = true;
  ch.tried_again = true;   // this segment has been tried twice already
  return GO_ON;
}

// The bytes of the open segment from `from` on, a unit at a time, onto the
// members work file: a unit that cannot be read as zeros, noted in
// ch.holes. Its length (the file's), or -1 when it cannot be opened.
int64_t read_raw_segment(ArchiveState &arc, Chopped &ch, int64_t from) {
  const int handle = dos::open(arc.piece_name, dos::O_READ);
  if (handle < 0) return -1;
  const int64_t size = dos::lseek(handle, 0, SEEK_END);
  unsigned char unit[SALVAGE_UNIT];
  for (int64_t at = from; at < size;) {
    const int64_t n = std::min(size, (at / SALVAGE_UNIT + 1) * SALVAGE_UNIT) - at;
    bool got = dos::lseek(handle, long(at), SEEK_SET) == long(at) && dos::read(handle, unit, unsigned(n)) == int(n);
    if (!got) {
      std::memset(unit, 0, size_t(n));
      if (!ch.holes.empty() && ch.holes.back().second == arc.members_length)
        ch.holes.back().second += n;
      else
        ch.holes.push_back({arc.members_length, arc.members_length + n});
    }
    dos::fwrite(unit, 1, size_t(n), arc.members_file);
    arc.members_length += n;
    ch.stream_pos += n;
    at += n;
  }
  dos::close(handle);
  return size;
}

// Whether the segment just read raw (the last `here` bytes of the members
// work file) ends with the chopped file's end record: one that says it lies
// in this segment, its comment up to the segment's last byte. Its place in
// ch.raw_end.
bool raw_end_found(RunState &run, ArchiveState &arc, Chopped &ch, int64_t here) {
  if (dos::fflush(arc.members_file) != 0) return false;
  const int handle = dos::open(run.members_name, dos::O_READ);
  if (handle < 0) return false;
  const int64_t tail = std::min<int64_t>(here, zip::END_LEN + int64_t(zip::MAX_U16));
  const int64_t first = arc.members_length - tail;
  std::vector<unsigned char> bytes(static_cast<size_t>(tail));
  const bool got = dos::lseek(handle, long(first), SEEK_SET) == long(first) &&
                   dos::read(handle, bytes.data(), unsigned(tail)) == int(tail);
  dos::close(handle);
  if (!got) return false;
  auto readable = [&](int64_t at, int64_t n) {
    for (const auto &h : ch.holes)
      if (at < h.second && h.first < at + n) return false;
    return true;
  };
  for (int64_t p = tail - zip::END_LEN; p >= 0; --p) {
    const unsigned char *e = bytes.data() + p;
    if (!zip::has_signature(e, zip::KIND_END) || !readable(first + p, zip::END_LEN)) continue;
    if (p + zip::END_LEN + zip::end_tail(e) != tail || zip::get16(e + zip::END_THIS_DISK) != ch.segment_count)
      continue;
    ch.raw_end = first + p;
    return true;
  }
  return false;
}

// The part of the members work file kept raw, set aside and read back by
// position: reads that touch a part that could not be read fail.
class RawSource : public HandleSource {
 public:
  RawSource(const char *name, int64_t base, const std::vector<std::pair<int64_t, int64_t>> &holes)
      : HandleSource(name, base), holes_(holes) {}
  bool read(int64_t pos, void *out, size_t n) override {
    const int64_t at = base() + pos;
    for (const auto &h : holes_)
      if (at < h.second && h.first < at + int64_t(n)) return false;
    return HandleSource::read(pos, out, n);
  }

 private:
  const std::vector<std::pair<int64_t, int64_t>> &holes_;
};

// The entry `central` of a record read before the chopped file was kept
// raw, landed at `work`: written, and judged against its member's digest.
bool enter_earlier(ArchiveState &arc, Chopped &ch, const std::vector<unsigned char> &central, int64_t work,
                   const std::string &name) {
  if (!put_entry(arc, central, work)) return false;
  ch.entered.push_back(work);
  if (ch.checker) {
    const unsigned char *c = central.data();
    const size_t name_len = zip::get16(c + zip::CEN_NAME_LEN), extra_len = zip::get16(c + zip::CEN_EXTRA_LEN);
    ch.entry_offset = uint32_t(work);
    ch.entry_crc = zip::get32(c + zip::CEN_CRC);
    ch.entry_name = name;
    ch.extra.assign(c + zip::CENTRAL_LEN + name_len, c + zip::CENTRAL_LEN + name_len + extra_len);
    std::memcpy(ch.record, c, zip::CENTRAL_LEN);
    judge_entry(ch);
  }
  return true;
}

// Where the parts of the chopped file kept raw lie in what was set aside
// (`raw_work` on in the members work file): its directory by the end record
// `end` when that was read (`end_read`), the entries' segments and offsets
// mapped through the segments' places in the stream.
SalvageFrame raw_frame(const Chopped &ch, const unsigned char *end, bool end_read) {
  SalvageFrame frame;
  if (end_read) {
    const int disk = zip::get16(end + zip::END_CD_DISK);
    if (disk < ch.segment_count + 1) {
      const int64_t at = ch.segment_base[disk] + int64_t(zip::get32(end + zip::END_CD_OFFSET)) - ch.raw_stream;
      frame.directory_from = std::max<int64_t>(0, at);
      frame.directory_to = ch.raw_end - ch.raw_work;
      if (frame.directory_from > frame.directory_to) frame.directory_from = frame.directory_to = -1;
    }
    frame.total_entries = std::max<long>(0, long(zip::get16(end + zip::END_ENTRIES_TOTAL)) - long(ch.entered.size()));
  }
  frame.members_from = 0;
  frame.locate = [&ch](const unsigned char *cen, const zip::Zip64Values &v, int64_t &pos) {
    const uint64_t disk = v.disk_complete ? v.disk : zip::get16(cen + zip::CEN_DISK_START);
    if (disk > uint64_t(ch.segment_count)) return -1;
    pos = ch.segment_base[disk] + int64_t(v.offset);
    if (pos >= ch.raw_stream) {
      pos -= ch.raw_stream;
      return 1;
    }
    return 0;
  };
  return frame;
}

// The entries of the records read before the chopped file was kept raw:
// those the directory gave (`plan.earlier`; one whose record was not read
// is lost), and one made from its local header for each record no entry
// names. False when one cannot be written.
bool enter_records_before(ArchiveState &arc, Chopped &ch, const SalvagePlan &plan, SalvageReport &report) {
  auto entered = [&ch](int64_t work) {
    return std::find(ch.entered.begin(), ch.entered.end(), work) != ch.entered.end();
  };
  for (const EarlierEntry &e : plan.earlier) {
    auto r = std::find_if(ch.records.begin(), ch.records.end(),
                          [&](const Chopped::Record &x) { return x.stream == e.stream_pos; });
    if (r == ch.records.end()) {
      report.lost.push_back(e.name);
      continue;
    }
    if (!entered(r->work) && !enter_earlier(arc, ch, e.central, r->work, e.name)) return false;
  }
  // Records read before whose entries were lost.
  for (const Chopped::Record &r : ch.records) {
    if (entered(r.work)) continue;
    const unsigned char *h = r.header;
    const std::vector<unsigned char> central = central_from_local(
        h, r.name, zip::get32(h + zip::LOC_CRC), zip::get32(h + zip::LOC_CSIZE), zip::get32(h + zip::LOC_USIZE));
    if (!enter_earlier(arc, ch, central, r.work, r.name)) return false;
  }
  return true;
}

// The end record and its comment kept for the joined archive while none
// is: the chopped file's own (`end`, read when `end_read`), as far as it
// can be read; else as far as it was read before the chopped file was kept
// raw, or one of its own.
void keep_raw_end(ArchiveState &arc, const Chopped &ch, SalvageSource &raw, const unsigned char *end,
                  bool end_read) {
  std::vector<unsigned char> comment(size_t(end_read ? zip::end_tail(end) : 0));
  if (end_read && raw.read(ch.raw_end - ch.raw_work + zip::END_LEN, comment.data(), comment.size())) {
    std::memcpy(arc.end_template, end, zip::END_LEN);
    if (!comment.empty()) std::memcpy(arc.end_template + zip::END_LEN, comment.data(), comment.size());
  } else if (end_read) {
    std::memcpy(arc.end_template, end, zip::END_LEN);
    zip::put16(arc.end_template + zip::END_COMMENT_LEN, 0);
  } else if (ch.part == Part::end_record && ch.gather >= zip::END_LEN) {
    zip::put16(arc.end_template + zip::END_COMMENT_LEN, uint32_t(ch.gather - zip::END_LEN));
  } else {
    std::memset(arc.end_template, 0, zip::END_LEN);
    zip::put_signature(arc.end_template, zip::KIND_END);
  }
}

// The chopped file kept raw, sorted out: the part kept raw set aside and
// walked like a damaged piece, by its directory where that reads whole
// (the entries' segments and offsets, `ended`: its end record was found),
// else by its local records; the entries of records read before it
// written; a record read before it that no entry names gets one made from
// its local header; what cannot be read named. GO_ON or STOP_FATAL.
Status finish_raw(RunState &run, ArchiveState &arc, Chopped &ch, bool ended, SalvageReport &report) {
  if (dos::fflush(arc.members_file) != 0) return STOP_FATAL;
  char aside[PATH_FIELD];
  if (set_aside(run, arc, ch.raw_work, aside) != GO_ON) return STOP_FATAL;
  bool written = true;
  {
    RawSource raw(aside, ch.raw_work, ch.holes);
    unsigned char end[zip::END_LEN] = {};
    const bool end_read = ended && raw.read(ch.raw_end - ch.raw_work, end, zip::END_LEN);
    const SalvagePlan plan = plan_salvage(raw, raw_frame(ch, end, end_read));
    report.lost = plan.lost;
    report.lost_unnamed = plan.lost_unnamed;
    written = enter_records_before(arc, ch, plan, report) && take_planned(run, arc, raw, plan, report) == TRANSFER_DONE;
    if (!arc.end_saved) keep_raw_end(arc, ch, raw, end, end_read);
  }
  drop_aside(aside);
  if (!written || dos::fflush(arc.members_file) != 0 || dos::fflush(arc.directory_file) != 0) {
    std::printf("\nDoslo k chybe zapisu do prac.souboru!\n");
    drop_after_write_error(run, arc);
    return STOP_FATAL;
  }
  return GO_ON;
}

// ---------------------------------------------------------------- segments

// The segment just found unreadable: the work files and the reader taken
// back to where it began (`at_start`, `reader_at_start`). On diskettes the
// same segment is asked for again, the diskette cleaned or a copy of it;
// when it cannot be read again, or at once on the hard disk, it is read as
// far as it can be, and the chopped file kept raw from there on.
Go read_again(RunState &run, ArchiveState &arc, Chopped &ch, const Chopped &reader_at_start,
              const WorkMark &at_start, PieceStream &in) {
  if (roll_back(run, arc, at_start) != GO_ON) return Go::fatal;
  const bool salvage = !diskette_mode(run) || ch.tried_again;
  ch = reader_at_start;
  if (salvage) {
    if (!ch.raw && start_raw(run, arc, ch) != GO_ON) {
      drop_after_write_error(run, arc);
      return Go::fatal;
    }
    ch.tried_again = true;
    std::printf(" Usek: ");
    return normal_file_exists(arc.piece_name) && in.open(arc.piece_name) ? Go::read : incomplete(ch);
  }
  ch.tried_again = true;
  if (diskette_mode(run) && next_diskette(run, ch) && normal_file_exists(arc.piece_name))
    in.open(arc.piece_name);
  // The first segment goes on behind its marker.
  if (in && ch.segment_count == 0 && dos::fseek(in.get(), zip::SPAN_LEN, SEEK_SET) != 0) in.close();
  return in ? Go::read : incomplete(ch);
}

// The segment open in `in`, read to its end and closed; read again when it
// cannot be read.
Go read_one_segment(RunState &run, ArchiveState &arc, Chopped &ch, PieceStream &in) {
  const Chopped reader_at_start = ch;
  const WorkMark at_start = set_mark(arc);
  if (ch.raw) {
    in.close();
    const size_t holes_before = ch.holes.size();
    const int64_t work_start = arc.members_length;
    const int64_t length = read_raw_segment(arc, ch, ch.segment_count == 0 ? zip::SPAN_LEN : 0);
    if (dos::ferror(arc.members_file)) {
      std::printf("\nDoslo k chybe zapisu do prac.souboru!\n");
      drop_after_write_error(run, arc);
      return Go::fatal;
    }
    // Asked for once more; the second time what cannot be read is kept as
    // it is (zeros the walk at the end passes over).
    if (length < 0 || (ch.holes.size() != holes_before && !ch.tried_again)) {
      std::printf("nelze precist!\n");
      dos::flush_console();
      errno = EIO;
      dos::print_error(arc.piece_name);
      return read_again(run, arc, ch, reader_at_start, at_start, in);
    }
    return raw_end_found(run, arc, ch, arc.members_length - work_start) ? Go::complete : Go::next;
  }
  read_segment(arc, ch, in.get());
  const bool unreadable = dos::ferror(in.get());
  const int read_errno = errno;
  in.close();
  if (dos::ferror(arc.members_file) || dos::ferror(arc.directory_file)) {
    std::printf("\nDoslo k chybe zapisu do prac.souboru!\n");
    drop_after_write_error(run, arc);
    return Go::fatal;
  }
  if (unreadable) {
    errno = read_errno;
    report_unreadable(arc.piece_name);
    return read_again(run, arc, ch, reader_at_start, at_start, in);
  }
  if (ch.refusal) {
    std::printf("%s", ch.refusal);
    return Go::left_out;
  }
  return ch.part == Part::end_reached ? Go::complete : Go::next;
}

// The segment after the one just read: its diskette asked for (by its
// label) or its name on the hard disk, and opened in `in`.
Go open_next_segment(RunState &run, ArchiveState &arc, Chopped &ch, PieceStream &in) {
  ch.segment_count += 1;
  ch.tried_again = false;
  if (ch.segment_count >= MAX_SEGMENTS) {
    std::printf("\nSekany soubor ma vice nez %d useku; jeho cleny vynechavam!\n", int(MAX_SEGMENTS));
    return Go::left_out;
  }
  ch.segment_base[ch.segment_count] = ch.stream_pos;
  // A local header cut by the segment end is written once it is whole: its
  // gathered bytes already have their place in the output.
  const int64_t pending = ch.part == Part::members && ch.phase == Phase::header ? ch.gather : 0;
  ch.segment_starts[ch.segment_count] = uint32_t(arc.members_length + pending);

  bool found = true;
  if (diskette_mode(run))
    found = next_diskette(run, ch);
  else
    set_last_two(arc.piece_name, ch.segment_count);
  if (!found || !normal_file_exists(arc.piece_name)) return incomplete(ch);
  if (!in.open(arc.piece_name)) {
    std::printf("Chyba otevreni %s !\n", arc.piece_name);
    close_work_files(arc);
    return Go::fatal;
  }
  return Go::read;
}

// The stream after the first segment's marker, open in `in`. What the
// chopped file added is rolled back to `before` when it is left out; one
// kept raw after a read error is taken as far as it can be read.
// GO_ON or STOP_FATAL.
Status reassemble(RunState &run, ArchiveState &arc, Chopped &ch, PieceStream &in, const WorkMark &before) {
  std::printf("Sekany soubor: %s\n Usek: ", arc.piece_name);
  Go go;
  do {
    std::printf("%d-", ch.segment_count + 1);
    go = read_one_segment(run, arc, ch, in);
    if (go == Go::next) go = open_next_segment(run, arc, ch, in);
  } while (go == Go::read);
  if (go == Go::fatal) return STOP_FATAL;
  SalvageReport report;
  if (ch.raw) {
    if (go == Go::left_out) run.exit_code |= EXIT_INCOMPLETE;
    const Status status = finish_raw(run, arc, ch, go == Go::complete, report);
    if (status != GO_ON) return status;
  } else if (go == Go::left_out) {
    run.exit_code |= EXIT_INCOMPLETE;
    arc.set.chopped_left_out();
    return roll_back(run, arc, before);
  }
  arc.end_saved = true;
  arc.pieces_done += 1;
  arc.set.chopped_joined();
  std::printf("OK\n");
  report_lost_members(run, report);
  report_failed_members(run);
  return GO_ON;
}

// What the search for the chopped file's first segment found.
enum class First {
  none,          // no such file (diskettes: Esc), reported
  chopped,       // open in `in`, behind the spanning marker
  worn,          // it cannot be read (twice on diskettes): reported; taken as the first segment
  whole_zip,     // a complete ZIP under its name, open in `in`
  refused,       // refused by the piece reader (reported)
  fatal,         // it cannot be opened: reported
};

// The first segment, found and opened in `in`: on diskettes by its label,
// asked for again when it cannot be read.
First open_first_segment(RunState &run, ArchiveState &arc, Chopped &ch, PieceStream &in) {
  const bool diskettes = diskette_mode(run);
  bool failed_once = false;
  for (bool ask_first = false;; ask_first = true) {
    bool found = diskettes ? find_first_diskette(run, arc, ch, ask_first) : first_segment_exists(arc);
    if (!found) {
      std::printf("Sekany soubor neexistuje/nezpracovan.\n");
      return First::none;
    }
    PieceKind kind;
    if (in.open(arc.piece_name)) {
      kind = validate_piece(in, arc.piece_name).kind;
    } else if (errno == EIO) {
      // Its entry is there, its clusters cannot be found (a worn FAT).
      std::printf("Soubor: %s..", arc.piece_name);
      report_unreadable(arc.piece_name);
      kind = PieceKind::unreadable;
    } else {
      std::printf("%s nelze otevrit!\n", arc.piece_name);
      return First::fatal;
    }
    switch (kind) {
      case PieceKind::chopped: return First::chopped;
      case PieceKind::zip: return First::whole_zip;
      case PieceKind::refused: return First::refused;
      case PieceKind::unreadable:
        // A diskette that cannot be read is asked for again; the second
        // time, or at once on the hard disk, the file its name and label
        // make the first segment is read as far as it can be.
        if (!diskettes || failed_once) return First::worn;
        failed_once = true;
        break;
    }
  }
}

}  // namespace

Status join_chopped_file(RunState &run, ArchiveState &arc) {
  Chopped ch;
  ch.checker = arc.checker;
  segment_label(ch.wanted_label, 0);
  put_number(arc.piece_name + arc.digit_position, 0);
  const WorkMark before = set_mark(arc);
  ch.segment_starts[0] = uint32_t(arc.members_length - zip::SPAN_LEN);

  PieceStream in;
  const First first = open_first_segment(run, arc, ch, in);
  switch (first) {
    case First::none:
      break;
    case First::chopped:
    case First::worn: {
      if (first == First::worn) {
        in.close();
        if (start_raw(run, arc, ch) != GO_ON) {
          drop_after_write_error(run, arc);
          return STOP_FATAL;
        }
      }
      const Status status = reassemble(run, arc, ch, in, before);
      if (status != GO_ON) return status;
      break;
    }
    case First::whole_zip:
      std::printf("%s by mel byt sekany, ignoruji!\n", arc.piece_name);
      in.close();
      run.exit_code |= EXIT_INCOMPLETE;
      arc.set.chopped_left_out();
      break;
    case First::refused:
      run.exit_code |= EXIT_INCOMPLETE;
      arc.set.chopped_left_out();
      break;
    case First::fatal:
      return STOP_FATAL;
  }
  return assemble_output(run, arc);
}

}  // namespace joiner
