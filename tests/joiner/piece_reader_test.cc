// The piece reader's verdict on a file and the records it found.
#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"

namespace joiner_test {
namespace {

// The reader's verdict and what it found: the end record, the comment's
// length and the positions of the parts, with the stream left at the comment.
TEST_F(JoinerRoutines, ReaderReturnsWhatItFound) {
  const auto members = test::members_of_sizes({100, 200});
  const std::string stub = "MZ" + std::string(98, 'x');
  const std::string plain = test::build_zip(members);
  const size_t end = plain.size() - 22;
  std::string at_end = plain, size_wrong = plain, counts_wrong = plain;
  test::set32(at_end, end + 16, uint32_t(end));
  test::set32(size_wrong, end + 12, test::le32(plain, end + 12) + 1);
  test::set16(counts_wrong, end + 8, 1);
  test::set16(counts_wrong, end + 10, 1);
  std::string zip64_mark = plain;
  test::set32(zip64_mark, test::le32(plain, end + 16) + 20, 0xFFFFFFFF);
  // The first entry's compressed size (100) or uncompressed size (5 GiB) in
  // a ZIP64 block of its extra field, the field holding the mark.
  auto in_block = [&](size_t field, uint64_t value) {
    auto m = members;
    m[0].extra = std::string("\x01\x00\x08\x00", 4);
    for (int i = 0; i < 8; ++i) m[0].extra += char((value >> (8 * i)) & 0xFF);
    m[0].local_extra = "";
    std::string z = test::build_zip(m);
    test::set32(z, test::le32(z, z.size() - 22 + 16) + field, 0xFFFFFFFF);
    return z;
  };
  struct Case {
    const char *what;
    std::string file;
    joiner::PieceKind kind;
    int32_t zip_start, offset_base;
    const char *printed;
  } cases[] = {
      {"plain", test::build_zip(members), joiner::PieceKind::zip, 0, 0, "Soubor: C:\\P.ZIP.."},
      {"stub counted, comment", test::build_zip(members, {stub, "a comment", true}),
       joiner::PieceKind::zip, 100, 0, "Soubor: C:\\P.ZIP.."},
      {"stub put in front", test::build_zip(members, {stub, "", false}), joiner::PieceKind::zip,
       100, 100, "Soubor: C:\\P.ZIP.."},
      {"spanning marker", std::string("PK\x07\x08", 4) + "segment", joiner::PieceKind::chopped, 0,
       0, ""},
      {"no ZIP", "plain text", joiner::PieceKind::refused, 0, 0,
       "Soubor: C:\\P.ZIP..neni ZIP (muze byt pokracovaci sekany)!\n"},
      // An end record that does not describe the directory: the joined
      // archive would lose the members or hold the wrong bytes.
      {"directory offset at the end record", at_end, joiner::PieceKind::refused, 0, 0,
       "Soubor: C:\\P.ZIP..ma chybnou strukturu!\n"},
      {"directory size wrong", size_wrong, joiner::PieceKind::refused, 0, 0,
       "Soubor: C:\\P.ZIP..ma chybnou strukturu!\n"},
      {"entry counts wrong", counts_wrong, joiner::PieceKind::refused, 0, 0,
       "Soubor: C:\\P.ZIP..ma chybnou strukturu!\n"},
      // A size that only a ZIP64 record could give.
      {"ZIP64 mark in an entry", zip64_mark, joiner::PieceKind::refused, 0, 0,
       "Soubor: C:\\P.ZIP..ma chybnou strukturu!\n"},
      {"ZIP64 mark with its value in a ZIP64 block", in_block(20, 100), joiner::PieceKind::zip, 0, 0,
       "Soubor: C:\\P.ZIP.."},
      {"ZIP64 block with a value beyond 32 bits", in_block(24, 5ull << 30), joiner::PieceKind::refused, 0,
       0, "Soubor: C:\\P.ZIP..ma chybnou strukturu!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put("P.ZIP", c.file);
    joiner::PieceStream in;
    ASSERT_TRUE(in.open("C:\\P.ZIP"));
    joiner::Piece piece;
    EXPECT_EQ(printed([&] { piece = joiner::validate_piece(in, "C:\\P.ZIP"); }), c.printed);
    EXPECT_EQ(piece.kind, c.kind);
    if (c.kind == joiner::PieceKind::refused) {
      EXPECT_FALSE(in);
      continue;
    }
    ASSERT_TRUE(in);
    if (c.kind == joiner::PieceKind::chopped) {
      EXPECT_EQ(dos::ftell(in.get()), 4);
    } else {
      const size_t end_pos = c.file.rfind(std::string("PK\x05\x06", 4));
      const EndRecord e = end_record(c.file);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(piece.end_record), 22),
                c.file.substr(end_pos, 22));
      EXPECT_EQ(piece.comment_length, e.comment.size());
      EXPECT_EQ(piece.zip_start, c.zip_start);
      EXPECT_EQ(piece.offset_base, c.offset_base);
      EXPECT_EQ(piece.end_record_pos, int32_t(end_pos));
      EXPECT_EQ(piece.cd_offset, int32_t(e.cd_offset) + c.offset_base);
      EXPECT_EQ(dos::ftell(in.get()), long(end_pos + 22));
    }
  }
}

}  // namespace
}  // namespace joiner_test
