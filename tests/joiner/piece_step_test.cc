// The piece step: what take_piece makes of a file, and that a piece is in
// the work files whole or not at all.
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "dos/host.h"
#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

TEST_F(JoinerRoutines, TakePieceJoinsAPieceWholeOrNotAtAll) {
  const std::string p1 = test::build_zip(test::members_of_sizes({3000, 4000}, "ONE"), {"", "first"});
  const std::string p2 = test::build_zip(test::members_of_sizes({200000}, "TWO"), {"", "second"});
  put("P01.ZIP", p1);
  put("P02.ZIP", p2);
  put("S00.ZIP", std::string("PK\x07\x08", 4) + "segment");
  put("TEXT.ZIP", "plain text");
  // P02.ZIP again on a diskette whose sector 33 + 300 cannot be read: in
  // the member data, behind what the piece reader reads.
  const std::string image = dir_ / "worn.img";
  test::make_blank_image(image, 1440);
  ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + (dir_ / "P02.ZIP") + "' ::"), 0);
  setenv("DOS_DRIVE_A", image.c_str(), 1);
  setenv("DOS_TEST_BAD_SECTORS", (image + ":333").c_str(), 1);
  dos::host::reset();

  joiner::RunState run;
  auto arc = with_work_files(run);
  ASSERT_NE(arc, nullptr);
  struct Case {
    const char *name;
    joiner::Taken taken;
    const char *printed;
    int pieces_done;       // after it
  } cases[] = {
      {"C:\\P01.ZIP", joiner::Taken::joined, "Soubor: C:\\P01.ZIP..+..OK\n", 1},
      {"C:\\NONE.ZIP", joiner::Taken::absent, "", 1},
      {"C:\\S00.ZIP", joiner::Taken::chopped, "", 1},
      {"C:\\TEXT.ZIP", joiner::Taken::refused, "Soubor: C:\\TEXT.ZIP..neni ZIP (muze byt pokracovaci sekany)!\n", 1},
      {"A:\\P02.ZIP", joiner::Taken::dropped, "Soubor: A:\\P02.ZIP..+..nelze precist!\n", 1},
      {"C:\\P02.ZIP", joiner::Taken::joined, "Soubor: C:\\P02.ZIP..+..OK\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The worn diskette needs the bad-sector hook.
    if (c.taken == joiner::Taken::dropped && !test::TEST_HOOKS_BUILT) continue;
    joiner::Taken taken = joiner::Taken::fatal;
    testing::internal::CaptureStderr();
    EXPECT_EQ(printed([&] { taken = joiner::take_piece(run, *arc, c.name); }), c.printed);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(arc->pieces_done, c.pieces_done);
    EXPECT_EQ(run.checker.tally.checked, c.pieces_done == 1 ? 2 : 3);
    EXPECT_TRUE(arc->end_saved);
  }
  unsetenv("DOS_TEST_BAD_SECTORS");
  // The work files hold the two pieces joined and nothing of the one
  // dropped; the end record is the first piece's.
  EXPECT_EQ(arc->entry_count, 3u);
  dos::fclose(arc->members_file);
  dos::fclose(arc->directory_file);
  const EndRecord e1 = end_record(p1), e2 = end_record(p2);
  EXPECT_EQ(get("CLE"), p1.substr(0, e1.cd_offset) + p2.substr(0, e2.cd_offset));
  EXPECT_EQ(int64_t(get("CLE").size()), arc->members_length);
  EXPECT_EQ(int64_t(get("ADR").size()), arc->directory_length);
  EXPECT_EQ(arc->directory_length, int64_t(e1.cd_size + e2.cd_size));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(arc->end_template) + 22, 5), "first");
}

}  // namespace
}  // namespace joiner_test
