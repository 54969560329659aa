// The joiner's routines called directly: name resolution, the diskette
// label reader on raw images, and the member transfer's failures.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dos/host.h"
#include "joiner/joiner.h"
#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Calls the joiner's routines one at a time and checks their return values, their console text and
// the state they leave behind. The fixture describes the drives in environment variables and then
// resets the DOS host; the tests write files by their host paths and let the routines reach them
// by DOS names. RunState carries the start directory and the work file names, while ArchiveState
// carries the open streams and running totals from one routine to the next. The order matters:
// validate_piece() supplies the Piece that transfer_piece() needs, and create_work_files() comes
// before assemble_output().
class JoinerRoutines : public JoinerTest {
 protected:
  // D: lies inside C:'s directory, so one scratch directory serves both. The reset follows the
  // variables so that the host starts over with the new drives.
  void SetUp() override {
    test::shell("mkdir -p '" + dir_.path() + "/d/D1'");
    setenv("DOS_DRIVE_C", dir_.path().c_str(), 1);
    setenv("DOS_DRIVE_D", (dir_ / "d").c_str(), 1);
    setenv("DOS_CWD", "C:\\", 1);
    setenv("DOS_CWD_D", "\\D1", 1);
    dos::host::reset();
  }
  // The environment outlives a test within the process, so it is cleared here. DOS_DRIVE_A is on
  // the list because the label tests set it.
  void TearDown() override {
    for (const char *v : {"DOS_DRIVE_A", "DOS_DRIVE_C", "DOS_DRIVE_D", "DOS_CWD", "DOS_CWD_D"}) unsetenv(v);
    dos::host::reset();
  }
  // Returns the text alone, so callers bring results out through variables captured by reference.
  // An ASSERT that fails inside f leaves just the lambda, and the capture is still ended.
  template <typename F>
  std::string printed(F &&f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

// Drives count from 0, so 2 is C: and 3 is D:. A directory given in the name yields a dir with a
// closing backslash, while a bare name keeps the start directory as it stands. For example, from
// \A\B the name ..\C\X.ZIP drops B and adds C, giving \A\C\, and .. in the root stays there. A
// name part is cut to twelve bytes before its extension is looked for: ABCDEFGHIJKLM.ARJ loses its
// dot and gets the default ZIP. On D: the drive's own current directory \D1 is the base, not
// start_dir.
TEST_F(JoinerRoutines, ResolvePath) {
  struct Case {
    const char *start_dir, *name;
    int drive;
    const char *dir, *base, *ext;
  } cases[] = {
      {"\\A\\B", "..\\C\\X.ZIP", 2, "\\A\\C\\", "X", "ZIP"},
      {"\\A\\B", "..\\..\\X", 2, "\\", "X", "ZIP"},
      {"\\A\\B", "..\\X", 2, "\\A\\", "X", "ZIP"},
      {"\\A\\B\\C", "..\\..\\X", 2, "\\A\\", "X", "ZIP"},
      {"\\", "..\\X", 2, "\\", "X", "ZIP"},
      {"\\A\\B", ".\\S\\X", 2, "\\A\\B\\S\\", "X", "ZIP"},
      {"\\A\\B", ".\\X", 2, "\\A\\B", "X", "ZIP"},
      {"\\A\\B", "x", 2, "\\A\\B", "X", "ZIP"},
      {"\\A\\B", "\\D\\X", 2, "\\D\\", "X", "ZIP"},
      {"\\A\\B", "sub\\name.z", 2, "\\A\\B\\SUB\\", "NAME", "Z"},
      {"\\", "NAME.ABCD", 2, "\\", "NAME", "ABC"},
      {"\\", "ABCDEFGHIJKLM.ARJ", 2, "\\", "ABCDEFGH", "ZIP"},
      {"\\", "\\W\\ABCDEFGHIJKLM.ARJ", 2, "\\W\\", "ABCDEFGH", "ZIP"},
      {"\\", "c:archive7.exe", 2, "\\", "ARCHIVE7", "EXE"},
      {"\\A\\B", "d:x.zip", 3, "\\D1", "X", "ZIP"},
      {"\\A\\B", "D:SUB\\X", 3, "\\D1\\SUB\\", "X", "ZIP"},
      // UTF-8 names are cut between whole characters: "ČESKÉDISKY.ZIP",
      // "ŽLUŤOUČKÝ.ZIP" (twelve bytes end inside "Ý"), "DISK.ŽIP".
      {"\\", "\xC4\x8C" "ESK\xC3\x89" "DISKY.ZIP", 2, "\\", "\xC4\x8C" "ESK\xC3\x89" "D", "ZIP"},
      {"\\", "\xC5\xBDLU\xC5\xA4OU\xC4\x8CK\xC3\x9D.ZIP", 2, "\\", "\xC5\xBDLU\xC5\xA4OU", "ZIP"},
      {"\\", "DISK.\xC5\xBDIPX", 2, "\\", "DISK", "\xC5\xBDI"},
      {"\\", "DISKETY.\xC5\xBD\xC5\xBD", 2, "\\", "DISKETY", "\xC5\xBD"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    joiner::RunState run;
    std::strcpy(run.start_dir, c.start_dir);
    joiner::ResolvedPath path;
    EXPECT_EQ(printed([&] { path = joiner::resolve_path(run, c.name); }), "");
    EXPECT_EQ(path.status, joiner::GO_ON);
    EXPECT_EQ(path.drive, c.drive);
    EXPECT_STREQ(path.dir, c.dir);
    EXPECT_STREQ(path.base_name, c.base);
    EXPECT_STREQ(path.extension, c.ext);
    // Resolving a name on D: must not leave D: as the current drive.
    EXPECT_EQ(dos::getdisk(), 2);
  }
}

TEST_F(JoinerRoutines, ResolvePathFailures) {
  // 288 characters in all, so the name alone is over the limit of 259.
  std::string long_name = "\\" + std::string(140, 'A') + "\\" + std::string(140, 'B') + "\\X.ZIP";
  // A name that fits, in a directory that does not, below a start directory of 121.
  std::string deep_start = "\\" + std::string(120, 'S'), long_dir = std::string(140, 'A');
  struct Case {
    std::string name, message;
    int status;
  } cases[] = {
      {"1:X", "Jednotka!\n", 12},
      {"Q:X", "Jednotka neex.!\n", 8},
      {long_name, "Jmeno " + long_name + " je prilis dlouhe (nejvice 259 znaku)!\n", 8},
      {long_dir + "\\X.ZIP", "Adresar C:" + deep_start + "\\" + long_dir + " je prilis dlouhy (nejvice 259 znaku)!\n", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    joiner::RunState run;
    // Of the cases, only the one built from long_dir begins with 'A', so the deep start directory
    // applies to it alone.
    if (c.name[0] == 'A') std::strcpy(run.start_dir, deep_start.c_str());
    int status = 0;
    EXPECT_EQ(printed([&] { status = joiner::resolve_path(run, c.name.c_str()).status; }), c.message);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(dos::getdisk(), 2);
  }
}

// Raw root directory entries on a blank 1.44 MB image.
class JoinerLabel : public JoinerRoutines {
 protected:
  // Byte 9728. Entry i lies at ROOT + 32 * i, 16 entries to a sector, and the 224 entries of this
  // format end 14 sectors later.
  static constexpr size_t ROOT = 19 * 512;   // 1 reserved sector, 2 FATs of 9
  // Builds a 32-byte FAT directory entry: the name padded with blanks to 11 bytes, the attribute
  // in byte 11, zeros behind. Attribute 0x08 marks a volume label, 0x20 is the archive bit, and
  // 0x28 is both.
  std::string entry(const std::string &name11, unsigned char attr) {
    std::string e = name11.substr(0, 11);
    e.resize(11, ' ');
    e += char(attr);
    e.resize(32, '\0');
    e[26] = 0;
    return e;
  }
  // Puts image_ into drive A: (number 0) at each call, so a test may change image_ beforehand. The
  // buffer needs 12 bytes, for 11 characters and the terminator.
  int read(char *label) {
    setenv("DOS_DRIVE_A", image_.c_str(), 1);
    dos::host::reset();
    return joiner::read_volume_label(label, 0);
  }
  // dir_ belongs to a base class and so is already constructed when this initializer runs.
  std::string image_ = dir_ / "disk.img";
};

// A first byte of 0xE5 marks a deleted entry, which the reader must pass over even when its
// attribute says label.
TEST_F(JoinerLabel, LabelsInTheRootDirectory) {
  const std::string file = entry("FILE    TXT", 0x20);
  struct Case {
    const char *what;
    const char *mkfs_label;     // label given to mkfs.fat, "" for none
    std::vector<std::string> root;   // entries written from the first one on
    const char *label;
  } cases[] = {
      {"no label", "", {}, ""},
      {"label made by mkfs.fat", "PKBACK# 001", {}, "PKBACK# 001"},
      {"label with the archive bit", "", {entry("PKBACK# 002", 0x28)}, "PKBACK# 002"},
      {"deleted label passed over", "", {entry("\xE5KBACK# 001", 0x08), file, entry("PKBACK# 003", 0x08)},
       "PKBACK# 003"},
      {"label in the second sector", "", std::vector<std::string>(16, file), "PKBACK# 004"},
      {"full root without a label", "", std::vector<std::string>(224, file), ""},
      {"label with trailing blanks", "", {entry("DATA", 0x08)}, "DATA       "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::make_blank_image(image_, 1440, c.mkfs_label);
    std::vector<std::string> root = c.root;
    // Sixteen file entries fill the first root sector, so this label becomes entry 16, at byte
    // 9728 + 512 = 10240, and is found only if the reader goes on to the next sector.
    if (std::string(c.what) == "label in the second sector") root.push_back(entry("PKBACK# 004", 0x28));
    std::string img = test::read_file(image_);
    // Each entry replaces exactly 32 bytes, so the image keeps its size and layout.
    for (size_t i = 0; i < root.size(); ++i) img.replace(ROOT + 32 * i, 32, root[i]);
    // Behind a full root directory lies the data area: a label there is not
    // the diskette's.
    if (root.size() == 224) img.replace(ROOT + 32 * 224, 32, entry("PKBACK# 009", 0x08));
    test::write_file(image_, img);
    // The starting text shows that a diskette without a label makes the reader store an empty
    // string, not leave the buffer alone.
    char label[12] = "unchanged";
    EXPECT_EQ(read(label), 0);
    EXPECT_STREQ(label, c.label);
  }
}

TEST_F(JoinerLabel, EmptyDriveIsReported) {
  // No image matches this pattern, which makes the drive empty. The message goes to stderr, so
  // printed() would not catch it.
  image_ = dir_ / "none##.img";
  char label[12] = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(label), 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Chyba: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_STREQ(label, "unchanged");
}

// The reader's verdict and what it found: the end record, the comment's
// length and the positions of the parts, with the stream left at the comment.
TEST_F(JoinerRoutines, ReaderReturnsWhatItFound) {
  const auto members = test::members_of_sizes({100, 200});
  // 100 bytes long. Where the archive's offsets count the stub, offset_base is 0; where the stub
  // was merely put in front, 100 must be added, so a member recorded at offset 0 starts at byte
  // 100.
  const std::string stub = "MZ" + std::string(98, 'x');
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
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put("P.ZIP", c.file);
    auto arc = std::make_unique<joiner::ArchiveState>();
    arc->piece_stream = dos::fopen("C:\\P.ZIP", "rb");
    ASSERT_TRUE(arc->piece_stream);
    joiner::Piece piece;
    // For an accepted ZIP the printed line stays open, without a newline, because the transfer
    // continues it.
    EXPECT_EQ(printed([&] { piece = joiner::validate_piece(*arc, "C:\\P.ZIP"); }), c.printed);
    EXPECT_EQ(piece.kind, c.kind);
    // On refusal the routine has closed the stream and cleared the pointer, so the test must not
    // close it again.
    if (c.kind == joiner::PieceKind::refused) {
      EXPECT_EQ(arc->piece_stream, nullptr);
      continue;
    }
    ASSERT_TRUE(arc->piece_stream);
    if (c.kind == joiner::PieceKind::chopped) {
      // The stream stands just behind the four-byte marker, at the start of the segment's data.
      EXPECT_EQ(dos::ftell(arc->piece_stream), 4);
    } else {
      const size_t end_pos = c.file.rfind(std::string("PK\x05\x06", 4));
      const EndRecord e = end_record(c.file);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(piece.end_record), 22),
                c.file.substr(end_pos, 22));
      EXPECT_EQ(piece.comment_length, e.comment.size());
      EXPECT_EQ(piece.zip_start, c.zip_start);
      EXPECT_EQ(piece.offset_base, c.offset_base);
      EXPECT_EQ(piece.end_record_pos, int32_t(end_pos));
      // The Piece holds the directory's real position in the file, with the base already added to
      // the recorded offset.
      EXPECT_EQ(piece.cd_offset, int32_t(e.cd_offset) + c.offset_base);
      EXPECT_EQ(dos::ftell(arc->piece_stream), long(end_pos + 22));
    }
    dos::fclose(arc->piece_stream);
  }
}

// A piece gone between validation and transfer: failure, with its central
// headers already in the directory work file.
TEST_F(JoinerRoutines, TransferOfAPieceThatIsGone) {
  const std::string zip = test::build_zip(test::members_of_sizes({100, 200}));
  put("P.ZIP", zip);
  std::unique_ptr<joiner::ArchiveState> arc(new joiner::ArchiveState);
  arc->directory_file = dos::fopen("C:\\ADR", "wb");
  arc->members_file = dos::fopen("C:\\CLE", "wb");
  arc->piece_stream = dos::fopen("C:\\P.ZIP", "rb");
  ASSERT_TRUE(arc->directory_file && arc->members_file && arc->piece_stream);
  int result = -1;
  std::string out = printed([&] {
    const joiner::Piece piece = joiner::validate_piece(*arc, "C:\\P.ZIP");
    ASSERT_EQ(piece.kind, joiner::PieceKind::zip);
    // The removal must fall between the two calls: validation needs the file, and the transfer has
    // to find it missing.
    dos::remove("C:\\P.ZIP");
    result = joiner::transfer_piece(*arc, piece, "C:\\P.ZIP");
  });
  EXPECT_EQ(out, "Soubor: C:\\P.ZIP..+..");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(arc->piece_stream, nullptr);
  EXPECT_EQ(arc->entry_count, 2u);
  // Closing writes out what is still buffered, so ADR can be read back in full below.
  dos::fclose(arc->directory_file);
  dos::fclose(arc->members_file);
  EXPECT_EQ(get("ADR"), zip.substr(end_record(zip).cd_offset, end_record(zip).cd_size));
}

// A result of 2 GiB or more is refused before anything is placed, and the
// work files are gone.
TEST_F(JoinerRoutines, OutputOfTwoGibibytesIsRefused) {
  joiner::RunState run;
  std::strcpy(run.directory_name, "C:\\ADR");
  std::strcpy(run.members_name, "C:\\CLE");
  std::unique_ptr<joiner::ArchiveState> arc(new joiner::ArchiveState);
  ASSERT_EQ(joiner::create_work_files(run, *arc), joiner::GO_ON);
  std::strcpy(arc->output_name, "C:\\OUT.ZIP");
  arc->pieces_done = 2;
  arc->entry_count = 10;
  // The limit is met exactly: 2^31 - 500 of members, 478 of directory and 22 for the end record
  // make 2147483648. The totals are merely set, so no large file is needed.
  arc->members_length = (int64_t(1) << 31) - 500;
  arc->directory_length = 478;
  int status = -1;
  EXPECT_EQ(printed([&] { status = joiner::assemble_output(run, *arc); }),
            "Pocet zpracovanych souboru: 2.\n"
            "Spojeny archiv by mel 2147483648 bajtu, ZIP pojme mene nez 2 GB; C:\\OUT.ZIP nevytvarim!\n");
  EXPECT_EQ(status, 8);
  // The refusal must still clean up the work files that create_work_files() made.
  EXPECT_FALSE(test::file_exists(dir_ / "ADR"));
  EXPECT_FALSE(test::file_exists(dir_ / "CLE"));
  EXPECT_FALSE(test::file_exists(dir_ / "OUT.ZIP"));
}

}  // namespace
}  // namespace joiner_test
