// Malformed archives given to both programs: every truncation point of a
// small archive, and a table of damaged records. Each run ends with one clear
// refusal and its exit code, or with output that an independent reader takes;
// the source is never changed and nothing is left behind.
#include <algorithm>
#include <functional>
#include <set>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

const char *const SPLIT_REFUSAL = "Chybny format souboru X.ZIP !\n";
const char *const NO_PIECES = "Nenalezeny zadne dilci soubory!\n";
const char *const PIECE_REFUSALS[] = {
    "neni ZIP (muze byt pokracovaci sekany)!\n", "neni ZIP nebo je prilis kratky!\n",
    "ma chybnou strukturu!\n", "neni spravne ukoncen!\n"};

int piece_refusals(const std::string &out) {
  int n = 0;
  for (const char *m : PIECE_REFUSALS) n += count(out, m);
  return n;
}

std::string ini_with_capacity(int32_t capacity) {
  return "[SIZES]\r\nT=" + std::to_string(capacity) + "\r\n";
}

// dorvanek /TC: /V /Z0 X.ZIP on `zip`: no dialog waits for a key.
struct SplitRun {
  test::RunResult r;
  std::vector<std::string> new_files;
  bool source_kept = false;
};

SplitRun split(const test::TempDir &dir, const std::string &zip, int32_t capacity) {
  test::write_file(dir / "X.ZIP", zip);
  test::write_file(dir / "DORVANEK.INI", ini_with_capacity(capacity));
  auto before = listing(dir.path());
  SplitRun s;
  s.r = run_on_c(test::dorvanek_bin(), dir.path(), {"/TC:", "/V", "/Z0", "X.ZIP"});
  s.new_files = added(before, listing(dir.path()));
  s.source_kept = test::read_file(dir / "X.ZIP") == zip;
  return s;
}

// A refused split: one message, code 6, nothing added.
void expect_split_refused(const SplitRun &s) {
  expect_sound(s.r);
  EXPECT_EQ(s.r.exit_code, 6) << s.r.out;
  EXPECT_EQ(count(s.r.out, SPLIT_REFUSAL), 1) << s.r.out;
  EXPECT_TRUE(s.new_files.empty()) << s.new_files.front();
  EXPECT_TRUE(s.source_kept);
}

// A split that went through: only pieces added, each one read by every
// reader, together holding each member of the source (`want`, zipfile's
// lines) once.
void expect_split_done(const test::TempDir &dir, const SplitRun &s, const std::string &want) {
  expect_sound(s.r);
  EXPECT_EQ(s.r.exit_code, 0) << s.r.out;
  EXPECT_TRUE(s.source_kept);
  EXPECT_FALSE(s.new_files.empty()) << s.r.out;
  std::multiset<std::string> got;
  for (const std::string &name : s.new_files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.size() == 7 && name.compare(0, 1, "X") == 0 && name.compare(3, 4, ".ZIP") == 0);
    for (const std::string &line : lines_of(test::read_zip(dir / name))) got.insert(line);
  }
  const std::vector<std::string> wanted = lines_of(want);
  EXPECT_EQ(got, std::multiset<std::string>(wanted.begin(), wanted.end())) << s.r.out;
}

// melstor with `zip` as the only piece X01.ZIP (or, in manual mode, as the
// only source of target T.ZIP).
struct JoinRun {
  test::RunResult r;
  std::vector<std::string> new_files;
  bool piece_kept = false;
};

JoinRun join(const test::TempDir &dir, const std::string &zip, bool manual) {
  const std::string piece = manual ? "S.ZIP" : "X01.ZIP";
  test::write_file(dir / piece, zip);
  auto before = listing(dir.path());
  JoinRun j;
  j.r = run_on_c(test::melstor_bin(), dir.path(),
                 manual ? std::vector<std::string>{"/M", "T.ZIP", "S.ZIP"}
                        : std::vector<std::string>{"X.ZIP"});
  j.new_files = added(before, listing(dir.path()));
  j.piece_kept = test::read_file(dir / piece) == zip;
  return j;
}

void expect_join_refused(const JoinRun &j) {
  expect_sound(j.r);
  EXPECT_EQ(j.r.exit_code, 3) << j.r.out;  // no piece; the one there refused
  EXPECT_EQ(piece_refusals(j.r.out), 1) << j.r.out;
  EXPECT_EQ(count(j.r.out, NO_PIECES), 1) << j.r.out;
  EXPECT_TRUE(j.new_files.empty()) << j.new_files.front();
  EXPECT_TRUE(j.piece_kept);
}

// The joined archive is the only new file, and every reader takes it, with
// the members of the source (`want`, zipfile's lines), whatever the piece
// was.
void expect_join_done(const test::TempDir &dir, const JoinRun &j, const std::string &output,
                      const std::string &want) {
  expect_sound(j.r);
  EXPECT_EQ(j.r.exit_code, 0) << j.r.out;
  EXPECT_EQ(piece_refusals(j.r.out), 0) << j.r.out;
  EXPECT_EQ(j.new_files, std::vector<std::string>{output});
  EXPECT_TRUE(j.piece_kept);
  EXPECT_EQ(test::read_zip(dir / output), want) << j.r.out;
}

// Joined, but the damaged members are named as failing their CRC check and
// the result marked incomplete; the others (`intact`, with zipfile's lines
// `want`) are read from the output by every reader.
void expect_join_flagged(const test::TempDir &dir, const JoinRun &j, const std::string &output,
                         const std::vector<std::string> &intact, const std::string &want,
                         bool seven_zip) {
  expect_sound(j.r);
  EXPECT_EQ(j.r.exit_code, 1) << j.r.out;
  EXPECT_EQ(piece_refusals(j.r.out), 0) << j.r.out;
  EXPECT_GE(count(j.r.out, "je poskozen (nesouhlasi CRC)!\n"), 1) << j.r.out;
  EXPECT_NE(j.r.out.find(", chybnych "), std::string::npos) << j.r.out;
  EXPECT_EQ(j.new_files, std::vector<std::string>{output});
  EXPECT_TRUE(j.piece_kept);
  EXPECT_EQ(test::read_zip_members(dir / output, intact, seven_zip), want) << j.r.out;
}

// Two small members and a comment: every byte of it is a truncation point.
std::string small_archive() {
  return test::build_zip(test::members_of_sizes({20, 30}, "T"), {"", "note"});
}

// The same with data descriptors, one of 16 bytes and one of 12: a cut in
// a descriptor, too, is refused.
std::string small_streamed_archive() {
  std::vector<test::ZipMember> members = test::members_of_sizes({20, 30}, "T");
  for (test::ZipMember &m : members) m.flags = 0x0008;
  members[1].descriptor_signature = false;
  return test::build_zip(members, {"", "note"});
}

// Each with a capacity that gives every member a piece of its own.
const struct {
  std::function<std::string()> archive;
  int32_t capacity;
} CUT_ARCHIVES[] = {{small_archive, 150}, {small_streamed_archive, 200}};

// The comment is the one part that can be cut short without breaking the
// record walk; a split then either refuses or yields readable pieces.
TEST(FaultsTruncation, SplitterRefusesEveryCutOfTheArchive) {
  for (const auto &cut : CUT_ARCHIVES) {
    const std::string full = cut.archive();
    const std::string want = zip_lines(full);
    for (size_t n = 0; n <= full.size(); ++n) {
      SCOPED_TRACE("length " + std::to_string(n));
      test::TempDir dir;
      SplitRun s = split(dir, full.substr(0, n), cut.capacity);
      // A comment cut short, too: the pieces would go without it.
      if (n == full.size())
        expect_split_done(dir, s, want);
      else
        expect_split_refused(s);
    }
  }
}

TEST(FaultsTruncation, JoinerRefusesEveryCutPieceOrKeepsWhatIsThere) {
  for (const auto &cut : CUT_ARCHIVES) {
    const std::string full = cut.archive();
    const size_t end = map_zip(full).end;
    const std::string want = zip_lines(full);
    for (bool manual : {false, true}) {
      for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE((manual ? "manual, length " : "pieces, length ") + std::to_string(n));
        test::TempDir dir;
        JoinRun j = join(dir, full.substr(0, n), manual);
        // With the end record whole, only the comment is short: the output
        // keeps what there is of it.
        if (n >= end + 22)
          expect_join_done(dir, j, manual ? "T.ZIP" : "X.ZIP", want);
        else
          expect_join_refused(j);
      }
    }
  }
}

// ---------------------------------------------------------------- damaged records

test::ZipMember stored(const char *name, uint32_t size, uint32_t seed, uint16_t flags = 0) {
  test::ZipMember m = member(name, size, seed);
  m.flags = flags;
  return m;
}

std::vector<test::ZipMember> three_members() {
  return {stored("A.DAT", 100, 1), stored("B.DAT", 150, 2), stored("C.DAT", 200, 3)};
}

// Three members and a comment; pieces of 600 bytes take one or two of them.
std::string sample() {
  return test::build_zip(
      three_members(),
      {"", "comment!"});
}

std::string with_stub(const std::string &stub) {
  return test::build_zip(
      three_members(),
      {stub, "comment!"});
}

using Damage = std::function<void(std::string &zip, const ZipMap &m)>;

Damage end_field(size_t offset, uint32_t value, bool wide = true) {
  return [=](std::string &z, const ZipMap &m) {
    wide ? set32(z, m.end + offset, value) : set16(z, m.end + offset, value);
  };
}
Damage central_field(int entry, size_t offset, uint32_t value, bool wide = true) {
  return [=](std::string &z, const ZipMap &m) {
    wide ? set32(z, m.central[entry] + offset, value) : set16(z, m.central[entry] + offset, value);
  };
}
Damage local_field(int entry, size_t offset, uint32_t value, bool wide = true) {
  return [=](std::string &z, const ZipMap &m) {
    wide ? set32(z, m.local[entry] + offset, value) : set16(z, m.local[entry] + offset, value);
  };
}

// Info-ZIP's zip with ZIP64 records forced.
std::string zip64_archive() {
  test::TempDir tmp;
  test::write_file(tmp / "a.txt", test::pseudo_random(300, 9));
  test::write_file(tmp / "b.txt", test::pseudo_random(400, 8));
  std::string out;
  EXPECT_EQ(test::shell("cd '" + tmp.path() + "' && zip -q -0 -fz z.zip a.txt b.txt", &out), 0) << out;
  return test::read_file(tmp / "z.zip");
}

std::string with_data_descriptors() {
  return test::build_zip({stored("A.DAT", 100, 1, 0x0008), stored("B.DAT", 150, 2, 0x0008)});
}

// Info-ZIP's zip writing ZIP64 records to a pipe: 24-byte descriptors, and
// an end record whose directory offset holds the ZIP64 mark with no ZIP64
// end record to give it, which no reader takes.
std::string zip64_streamed() {
  test::TempDir tmp;
  test::write_file(tmp / "a.txt", test::pseudo_random(300, 9));
  test::write_file(tmp / "b.txt", test::pseudo_random(400, 8));
  std::string out;
  EXPECT_EQ(test::shell("cd '" + tmp.path() + "' && zip -q -0 -fz - a.txt b.txt | cat > z.zip", &out), 0)
      << out;
  return test::read_file(tmp / "z.zip");
}

// A field of the first member's descriptor (16 bytes: signature, CRC,
// sizes) in with_data_descriptors().
Damage descriptor_field(size_t offset, uint32_t value) {
  return [=](std::string &z, const ZipMap &m) { set32(z, m.local[0] + 30 + 5 + 100 + offset, value); };
}

std::string with_long_comment() {
  std::string comment;
  for (int i = 0; i < 65535; ++i) comment += char('a' + i % 26);
  return test::build_zip(
      three_members(),
      {"", comment});
}

// A first member whose name has `length` characters.
std::function<std::string()> long_name(size_t length) {
  return [length] {
    test::ZipMember first = stored("", 200, 7);
    first.name = std::string(length - 4, 'N') + ".DAT";
    return test::build_zip({first, stored("B.DAT", 300, 8), stored("C.DAT", 300, 9)});
  };
}

// FLAGGED: joined, with the members that fail their CRC check named and
// exit bit 1 set.
enum Outcome { REFUSED, DONE, FLAGGED };

struct DamageCase {
  const char *name;
  std::function<std::string()> archive;
  Damage damage;               // may be empty
  int32_t capacity;
  Outcome split;
  Outcome join;
  const char *join_message;    // the piece reader's refusal, when refused
  std::vector<std::string> damaged = {};  // the members that fail their check, when flagged
  // Whether 7-Zip opens the flagged output: it refuses a whole archive in
  // which two entries name one local header.
  bool seven_zip_opens_flagged = true;
};

const DamageCase DAMAGE_CASES[] = {
    {"cd_offset_past_end", sample, end_field(16, 0x7FFFFFF0), 600, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"cd_offset_at_file_end", sample, [](std::string &z, const ZipMap &m) { set32(z, m.end + 16, uint32_t(z.size())); },
     600, REFUSED, REFUSED, "ma chybnou strukturu!\n"},
    {"cd_offset_negative", sample, end_field(16, 0xFFFFFF00), 600, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"cd_offset_back_to_locals", sample, end_field(16, 0), 600, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"cd_offset_inside_entry", sample,
     [](std::string &z, const ZipMap &m) { set32(z, m.end + 16, uint32_t(m.cd + 10)); }, 600,
     REFUSED, REFUSED, "ma chybnou strukturu!\n"},
    {"cd_offset_at_end_record", sample,
     [](std::string &z, const ZipMap &m) { set32(z, m.end + 16, uint32_t(m.end)); }, 600, REFUSED,
     REFUSED, "ma chybnou strukturu!\n"},
    // The splitter goes by its walk of the directory and writes end records
    // of its own; the joiner takes the directory where the end record says
    // and must be able to describe what it took, so it refuses the piece.
    {"cd_size_wrong", sample, end_field(12, 0xFFFFFFF0), 600, DONE, REFUSED,
     "ma chybnou strukturu!\n"},
    {"entry_counts_wrong", sample, end_field(10, 0xFFFF, false), 600, DONE, REFUSED,
     "ma chybnou strukturu!\n"},
    {"central_size_beyond_file", sample, central_field(1, 20, 5000), 600, REFUSED, FLAGGED, nullptr, {"B.DAT"}},
    // The ZIP64 mark with no ZIP64 record behind it.
    {"central_size_max", sample, central_field(1, 20, 0xFFFFFFFF), 600, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"local_offset_past_end", sample, central_field(1, 42, 100000), 600, REFUSED, FLAGGED, nullptr, {"B.DAT"}},
    {"local_offset_negative", sample, central_field(1, 42, 0x80000000), 600, REFUSED, FLAGGED, nullptr, {"B.DAT"}},
    // Two entries naming one local header: the directory loops back.
    {"local_offset_repeated", sample, central_field(2, 42, 0), 600, REFUSED, FLAGGED, nullptr, {"C.DAT"},
     false},
    {"central_name_length_0", sample, central_field(0, 28, 0, false), 600, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"central_name_length_65535", sample, central_field(1, 28, 65535, false), 600, REFUSED,
     REFUSED, "neni spravne ukoncen!\n"},
    {"central_extra_length_65535", sample, central_field(1, 30, 65535, false), 600, REFUSED,
     REFUSED, "neni spravne ukoncen!\n"},
    {"central_comment_length_65535", sample, central_field(2, 32, 65535, false), 600, REFUSED,
     REFUSED, "neni spravne ukoncen!\n"},
    {"local_size_beyond_file", sample, local_field(0, 18, 0x7FFFFFFF), 600, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"local_name_length_65535", sample, local_field(0, 26, 65535, false), 600, REFUSED, REFUSED,
     "neni spravne ukoncen!\n"},
    {"comment_of_65535_bytes", with_long_comment, nullptr, 66000, DONE, DONE, nullptr},
    // ZIP64 records whose values fit the 32-bit fields are taken as they are.
    {"zip64_records", zip64_archive, nullptr, 600, DONE, DONE, nullptr},
    {"data_descriptors", with_data_descriptors, nullptr, 400, DONE, DONE, nullptr},
    {"descriptor_signature_without_crc", with_data_descriptors, descriptor_field(4, 0x04030201), 400,
     REFUSED, REFUSED, "ma chybnou strukturu!\n"},
    {"descriptor_size_wrong", with_data_descriptors, descriptor_field(8, 99), 400, REFUSED, REFUSED,
     "ma chybnou strukturu!\n"},
    {"descriptor_without_central_header", with_data_descriptors, central_field(0, 42, 7), 400,
     REFUSED, REFUSED, "ma chybnou strukturu!\n"},
    {"descriptor_data_into_next_record", with_data_descriptors, central_field(0, 20, 120), 400,
     REFUSED, REFUSED, "ma chybnou strukturu!\n"},
    {"zip64_descriptors", zip64_streamed, nullptr, 600, REFUSED, REFUSED, "ma chybnou strukturu!\n"},
    // The splitter holds names of up to 208 characters and refuses longer
    // ones; the joiner passes any name through.
    {"name_of_208", long_name(208), nullptr, 1200, DONE, DONE, nullptr},
    {"name_of_209", long_name(209), nullptr, 1200, REFUSED, DONE, nullptr},
    {"name_of_1000", long_name(1000), nullptr, 1200, REFUSED, DONE, nullptr},
    {"stub_ending_in_PK", [] { return with_stub("MZ" + std::string(60, '\x90') + "PK"); }, nullptr,
     600, DONE, DONE, nullptr},
    {"stub_ending_in_P", [] { return with_stub("MZ" + std::string(61, '\x90') + "P"); }, nullptr,
     600, DONE, DONE, nullptr},
    {"stub_ending_in_PK3", [] { return with_stub("MZ" + std::string(60, '\x90') + "PK\x03"); },
     nullptr, 600, DONE, DONE, nullptr},
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class FaultsDamaged : public ::testing::TestWithParam<DamageCase> {
 protected:
  std::string archive() const {
    std::string zip = GetParam().archive();
    if (GetParam().damage) GetParam().damage(zip, map_zip(zip));
    return zip;
  }
};

TEST_P(FaultsDamaged, Splitter) {
  test::TempDir dir;
  SplitRun s = split(dir, archive(), GetParam().capacity);
  if (GetParam().split == DONE)
    expect_split_done(dir, s, zip_lines(GetParam().archive()));
  else
    expect_split_refused(s);
}

TEST_P(FaultsDamaged, Joiner) {
  const std::string zip = archive();
  // The members as the archive held them before the damage.
  const std::string want = GetParam().join == REFUSED ? "" : zip_lines(GetParam().archive());
  std::vector<std::string> intact;
  std::string want_intact;
  for (const std::string &line : lines_of(want)) {
    const std::string name = line.substr(0, line.find(' '));
    const auto &damaged = GetParam().damaged;
    if (std::find(damaged.begin(), damaged.end(), name) != damaged.end()) continue;
    intact.push_back(name);
    want_intact += line + "\n";
  }
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "pieces");
    test::TempDir dir;
    JoinRun j = join(dir, zip, manual);
    if (GetParam().join == DONE) {
      expect_join_done(dir, j, manual ? "T.ZIP" : "X.ZIP", want);
    } else if (GetParam().join == FLAGGED) {
      ASSERT_FALSE(GetParam().damaged.empty());
      expect_join_flagged(dir, j, manual ? "T.ZIP" : "X.ZIP", intact, want_intact,
                          GetParam().seven_zip_opens_flagged);
    } else {
      expect_join_refused(j);
      EXPECT_EQ(count(j.r.out, GetParam().join_message), 1) << j.r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FaultsDamaged, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
