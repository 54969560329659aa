// melstor reassembling hand-made chopped files from the hard disk: records
// cut by segment ends, directory padding, the end record across segments,
// and the refused and incomplete chopped files.
#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Size of the fixed central header plus the 12 characters of such a name; it holds because these
// entries carry no extra field and no comment. The cut positions below are worked out from it.
constexpr size_t ENTRY = 46 + 12;   // a directory entry of FILEnnnn.DAT

// Fixture that holds the same three members twice: as a list, which each test cuts into segments
// of its own choice, and as a plain ZIP, whose records the joined archive must repeat. A separate
// one-member piece with its own comment shows what the joiner does with pieces beside the chopped
// file.
class JoinerChopped : public JoinerTest {
 protected:
  void SetUp() override {
    // The empty member puts two local headers 42 bytes apart, so the stream also has a record
    // without any data.
    members_ = test::members_of_sizes({300, 0, 500});
    source_ = test::build_zip(members_);
    // Offset of the directory in the chopped stream: marker + local records.
    dir_start_ = 4 + end_record(source_).cd_offset;
    piece_ = test::build_zip(test::members_of_sizes({700}, "PIECE"), {"", "piece comment"});
  }
  // The index sets the name, so the order of the list matters: element 0 becomes ABC00.ZIP,
  // element 1 ABC00.Z01, and so on.
  void put_segments(const std::vector<std::string> &segs) {
    for (size_t i = 0; i < segs.size(); ++i) put(segment_name("ABC", i), segs[i]);
  }
  // The progress text of `count` segments read in turn, counted from 1: three give "1-2-3-". The
  // last dash stays, as the joiner prints OK or an error straight behind it.
  static std::string numbers(size_t count) {
    std::string s;
    for (size_t i = 1; i <= count; ++i) s += std::to_string(i) + "-";
    return s;
  }

  std::vector<test::ZipMember> members_;
  std::string source_, piece_;
  // 930 for the members of SetUp: 4 for the marker, then local records of 342, 42 and 542 bytes
  // (30 + 12 + data).
  size_t dir_start_ = 0;
};

// Each cut must give the same archive as the uncut source. The offsets count from the start of the
// stream, so d + n * ENTRY is the end of the n-th directory entry, and the end record begins at d
// + 3 * ENTRY.
TEST_F(JoinerChopped, SegmentsJoinedWhereverTheyAreCut) {
  const size_t d = dir_start_;
  struct Case {
    const char *what;
    // Lengths of all segments but the last, which takes the rest of the stream. In the second case
    // 14 ends the first segment 10 bytes into the first local header, and 352 more end the next
    // one at 366, 20 bytes into the header at 346. With d + ENTRY + 57 the room left is one byte
    // short of an entry, yet longer than its 46-byte header, so a reader cannot tell padding by
    // its length alone.
    std::vector<size_t> sizes;
    bool with_piece;
  } cases[] = {
      {"member data cut, three segments", {500, 500}, true},
      {"local headers cut", {4 + 10, 346 + 20 - 14}, true},
      {"first entry pushed into the next segment", {d + 30}, true},
      {"first entry behind padding shorter than a local header", {d + 4}, true},
      {"padding shorter than an entry header", {d + ENTRY + 20}, true},
      {"padding of 46 bytes and more", {d + ENTRY + 57}, true},
      {"entry ending exactly at a segment end", {d + 2 * ENTRY}, true},
      {"end record cut inside its signature", {d + 3 * ENTRY + 2}, true},
      {"end record cut after its signature", {d + 3 * ENTRY + 9}, false},
      {"comment cut", {d + 3 * ENTRY + 25}, false},
      {"one segment, no pieces", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Segments, a piece or an output left from the case before would be found under the same names
    // and change the result. The asterisk stands outside the quotes so that the shell expands it.
    test::shell("rm -rf '" + dir_.path() + "'/*");
    std::vector<std::string> segs = test::build_chopped(members_, c.sizes, "chopped comment");
    // The expected progress text is built from this count, so a wrong split has to stop the test
    // here.
    ASSERT_EQ(segs.size(), c.sizes.size() + 1);
    put_segments(segs);
    if (c.with_piece) put("ABC01.ZIP", piece_);
    test::RunResult r = melstor({"ABC"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared: the piece is reported before the chopped file, and the chopped
    // file counts as one source however many segments it has.
    EXPECT_EQ(r.out, std::string(BANNER) + (c.with_piece ? "Soubor: C:\\ABC01.ZIP..+..OK\n" : "") +
                         "Sekany soubor: C:\\ABC00.ZIP\n Usek: " + numbers(segs.size()) + "OK\n" +
                         "Pocet zpracovanych souboru: " + (c.with_piece ? "2" : "1") + ".\n" +
                         "Vytvarim soubor C:\\ABC.ZIP.\n" +
                         crc_summary(long(entries(source_).size() + (c.with_piece ? entries(piece_).size() : 0))));
    expect_valid("ABC.ZIP");
    const std::string out = get("ABC.ZIP");
    // Nothing but the local records in front of the directory.
    EXPECT_EQ(end_record(out).cd_offset,
              end_record(source_).cd_offset + (c.with_piece ? end_record(piece_).cd_offset : 0));
    if (c.with_piece) {
      // Pieces come first in the joined archive and the chopped file's members last, though its
      // number is 00. The comment follows the same order: the piece's wins, and the chopped file's
      // is used when there is no piece.
      expect_same_records({piece_, source_}, out);
      EXPECT_EQ(end_record(out).comment, "piece comment");
    } else {
      expect_same_records({source_}, out);
      EXPECT_EQ(end_record(out).comment, "chopped comment");
    }
    EXPECT_TRUE(work_files().empty());
  }
}

// The only cut is at 400, ahead of the directory, so the end record and all 6000 bytes of its
// comment lie in the second segment.
TEST_F(JoinerChopped, LongChoppedCommentKeptWhole) {
  std::string comment(6000, 'c');
  put_segments(test::build_chopped(members_, {400}, comment));
  test::RunResult r = melstor({"ABC"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_valid("ABC.ZIP");
  EXPECT_EQ(end_record(get("ABC.ZIP")).comment, comment);
}

// A chopped file that cannot be used must cost only its own members: the piece is still joined,
// with its comment, and exit code 1 reports the loss.
TEST_F(JoinerChopped, RefusedAndIncompleteChoppedFiles) {
  const std::string head = std::string(BANNER) + "Soubor: C:\\ABC01.ZIP..+..OK\n";
  // The chopped file left out: the closing line says that the archive
  // holds the piece alone.
  const std::string tail = "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\ABC.ZIP.\nSpojeny dilci soubory 01.\n" +
                           crc_summary(long(entries(piece_).size()));
  const std::string incomplete = "\nSekany soubor je neuplny; jeho cleny ve spojenem archivu chybi.\n";
  const std::string refused_disk =
      "\nSekany soubor odkazuje na usek, ktery nebyl nacten; jeho cleny vynechavam!\n";
  std::vector<std::string> three = test::build_chopped(members_, {500, 500});
  std::vector<std::string> bad_disk = three;
  // Searching from the end finds the last directory entry; a search from the front could stop at
  // an earlier one.
  size_t at = bad_disk[2].rfind(std::string("PK\x01\x02", 4));
  // Offset 34 of a central entry is the number of the disk where its local record starts. Three
  // segments are disks 0 to 2, so 7 names one that was never read.
  set16(bad_disk[2], at + 34, 7);
  std::vector<std::string> bad_entry = three;
  // Changes the third signature byte from 1 to 9, so the joiner meets something else where the
  // directory should go on.
  bad_entry[2][bad_entry[2].rfind(std::string("PK\x01\x02", 4)) + 2] = 9;
  // The first segment then has all the local records and one directory entry; the 42 bytes left
  // are too few for the second. Without the next segment the file must count as incomplete
  // although no member data is lacking.
  std::vector<std::string> in_directory = test::build_chopped(members_, {dir_start_ + 100});
  // 99 segments of 20 bytes and a hundredth with the rest, one more than the joiner accepts. Their
  // names still fit, as the last is ABC00.Z99.
  std::vector<std::string> many = test::build_chopped(test::members_of_sizes({3000}), std::vector<size_t>(99, 20));
  struct Case {
    const char *what;
    std::vector<std::string> segs;   // empty strings are left out
    std::string out;                 // between the piece line and the tail
    int exit_code;
  } cases[] = {
      {"a plain ZIP as the first segment", {piece_},
       "Soubor: C:\\ABC00.ZIP..C:\\ABC00.ZIP by mel byt sekany, ignoruji!\n", 1},
      {"a first segment that is no ZIP", {"PK"}, "Soubor: C:\\ABC00.ZIP..neni ZIP nebo je prilis kratky!\n", 1},
      {"last segment missing", {three[0], three[1]}, "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-2-" + incomplete, 1},
      {"segment missing in the directory part", {in_directory[0]},
       "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-" + incomplete, 1},
      {"a gap in the segments", {three[0], "", three[2]}, "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-" + incomplete, 1},
      {"an entry on a segment not read", bad_disk, "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-2-3-" + refused_disk, 1},
      {"a directory entry without its signature", bad_entry,
       "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-2-3-\nSekany soubor ma chybny adresar; jeho cleny vynechavam!\n", 1},
      {"more than 99 segments", many,
       "Sekany soubor: C:\\ABC00.ZIP\n Usek: " + numbers(99) +
           "\nSekany soubor ma vice nez 99 useku; jeho cleny vynechavam!\n",
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/*");
    // The index runs on over an empty string, so in the gap case the third segment keeps its name
    // ABC00.Z02 and only ABC00.Z01 is absent.
    for (size_t i = 0; i < c.segs.size(); ++i)
      if (!c.segs[i].empty()) put(segment_name("ABC", i), c.segs[i]);
    put("ABC01.ZIP", piece_);
    test::RunResult r = melstor({"ABC"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, head + c.out + tail);
    expect_valid("ABC.ZIP");
    expect_same_records({piece_}, get("ABC.ZIP"));
    EXPECT_EQ(end_record(get("ABC.ZIP")).comment, "piece comment");
    EXPECT_TRUE(work_files().empty());
  }
}

// With no piece to fall back on, nothing may be written. The exit code joins two bits: 1 for the
// incomplete chopped file and 2 for no pieces found.
TEST_F(JoinerChopped, IncompleteChoppedFileAloneGivesNoOutput) {
  std::vector<std::string> segs = test::build_chopped(members_, {500});
  put(segment_name("ABC", 0), segs[0]);
  test::RunResult r = melstor({"ABC"});
  EXPECT_EQ(r.exit_code, 3) << r.err;  // no piece, the chopped file incomplete
  EXPECT_EQ(r.out, std::string(BANNER) + "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-" +
                       "\nSekany soubor je neuplny; jeho cleny ve spojenem archivu chybi.\n" +
                       "Nenalezeny zadne dilci soubory!\n");
  EXPECT_FALSE(test::file_exists(dir_ / "ABC.ZIP"));
  EXPECT_TRUE(work_files().empty());
}

// Members with data descriptors in a chopped file: bit 3, CRC and sizes in
// the local header, the descriptor behind the data (16 bytes for the first
// member, 12 for the second). The splitter itself writes plain records
// there; the joiner takes these as well.
std::vector<test::ZipMember> streamed_members() {
  std::vector<test::ZipMember> members = test::members_of_sizes({300, 200, 100});
  // The third member stays plain and directly follows the 12-byte descriptor, so a descriptor
  // measured wrongly would also spoil the reading of the next local header.
  for (size_t i = 0; i < 2; ++i) {
    members[i].flags = 0x0008;
    members[i].sizes_in_local = true;
  }
  members[1].descriptor_signature = false;
  return members;
}

// The signature of a descriptor is optional, so its length is known only after looking at its
// bytes, and these may lie in two segments. Every split is tried for both forms.
TEST_F(JoinerChopped, DescriptorsCutAtEveryByteByASegmentEnd) {
  const std::vector<test::ZipMember> members = streamed_members();
  const std::string source = test::build_zip(members);
  // This is 346, and the second descriptor starts at 346 + 16 + 42 + 200 = 604.
  const size_t first = 4 + 30 + 12 + 300;            // the first descriptor in the stream
  const size_t second = first + 16 + 30 + 12 + 200;  // the second
  std::vector<size_t> cuts;
  // Both ends are included: 0 puts the whole descriptor into the second segment, 16 leaves it
  // whole in the first. With the 13 cuts of the shorter form this makes 30 runs.
  for (size_t i = 0; i <= 16; ++i) cuts.push_back(first + i);
  for (size_t i = 0; i <= 12; ++i) cuts.push_back(second + i);
  for (size_t cut : cuts) {
    SCOPED_TRACE("segment end at " + std::to_string(cut));
    test::shell("rm -rf '" + dir_.path() + "'/*");
    std::vector<std::string> segs = test::build_chopped(members, {cut});
    put_segments(segs);
    test::RunResult r = melstor({"ABC"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(BANNER) + "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-2-OK\n" +
                         "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\ABC.ZIP.\n" +
                         crc_summary(long(members.size())));
    expect_valid("ABC.ZIP");
    expect_same_records({source}, get("ABC.ZIP"));
  }
}

TEST_F(JoinerChopped, DamagedDescriptorsRefuseTheChoppedFile) {
  const std::vector<test::ZipMember> members = streamed_members();
  // The descriptor takes bytes 346 to 361, well before the cut at 500, so a stream offset serves
  // as an offset in the first segment too.
  const size_t first = 4 + 30 + 12 + 300;
  std::vector<test::ZipMember> zero_sizes = members;
  zero_sizes[0].sizes_in_local = false;  // the joiner would not know where the data ends
  struct Case {
    const char *what;
    std::vector<std::string> segs;
  } cases[] = {
      {"signature without the CRC", test::build_chopped(members, {500})},
      {"a size that differs", test::build_chopped(members, {500})},
      {"sizes left to the descriptor", test::build_chopped(zero_sizes, {500})},
  };
  // The CRC follows the 4-byte signature. With another value there, the signature no longer proves
  // the 16-byte form.
  set32(cases[0].segs[0], first + 4, 0x01020304);
  // The last of the four descriptor fields is the uncompressed size, here 299 against the 300 of
  // the member.
  set32(cases[1].segs[0], first + 12, 299);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/*");
    put_segments(c.segs);
    put("ABC01.ZIP", piece_);
    test::RunResult r = melstor({"ABC"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The member is refused while the first segment is read, so the progress stops at 1 and the
    // second segment is not reported.
    EXPECT_EQ(r.out, std::string(BANNER) + "Soubor: C:\\ABC01.ZIP..+..OK\n" +
                         "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-" +
                         "\nSekany soubor ma chybny clen; jeho cleny vynechavam!\n" +
                         "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\ABC.ZIP.\nSpojeny dilci soubory 01.\n" +
                         crc_summary(long(entries(piece_).size())));
    expect_valid("ABC.ZIP");
    expect_same_records({piece_}, get("ABC.ZIP"));
    EXPECT_TRUE(work_files().empty());
  }
}

// Self-extracting pieces are called S01.EXE, ...; the chopped file keeps the
// name S00.ZIP with segments S00.Z01, ...
TEST_F(JoinerChopped, SelfExtractingPiecesBesideAChoppedFile) {
  // The ZIP sits behind 3002 bytes that stand for the extracting program; the comparison below
  // shows that only its records reach the output.
  const std::string sfx = test::build_zip(test::members_of_sizes({700}, "PIECE"), {"MZ" + std::string(3000, 's'), ""});
  put("ABC01.EXE", sfx);
  put_segments(test::build_chopped(members_, {500}));
  // The .EXE in the argument selects the names of the pieces; the joined archive is still ABC.ZIP.
  test::RunResult r = melstor({"ABC.EXE"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + "Soubor: C:\\ABC01.EXE..+..OK\n" +
                       "Sekany soubor: C:\\ABC00.ZIP\n Usek: 1-2-OK\n" +
                       "Pocet zpracovanych souboru: 2.\nVytvarim soubor C:\\ABC.ZIP.\n" +
                       crc_summary(long(1 + entries(source_).size())));
  expect_valid("ABC.ZIP");
  expect_same_records({sfx, source_}, get("ABC.ZIP"));
}

}  // namespace
}  // namespace joiner_test
