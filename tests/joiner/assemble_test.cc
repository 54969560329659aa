// The joined archive put together from the work files.
#include <cstring>
#include <memory>

#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"

namespace joiner_test {
namespace {

// A result of 2 GiB or more is refused before anything is placed, and the
// work files are gone.
TEST_F(JoinerRoutines, OutputOfTwoGibibytesIsRefused) {
  joiner::RunState run;
  auto arc = with_work_files(run);
  ASSERT_NE(arc, nullptr);
  std::strcpy(arc->output_name, "C:\\OUT.ZIP");
  arc->pieces_done = 2;
  arc->entry_count = 10;
  arc->members_length = (int64_t(1) << 31) - 500;
  arc->directory_length = 478;
  int status = -1;
  EXPECT_EQ(printed([&] { status = joiner::assemble_output(run, *arc); }),
            "Pocet zpracovanych souboru: 2.\n"
            "Spojeny archiv by mel 2147483648 bajtu, ZIP pojme mene nez 2 GB; C:\\OUT.ZIP nevytvarim!\n");
  EXPECT_EQ(status, 8);
  EXPECT_FALSE(test::file_exists(dir_ / "ADR"));
  EXPECT_FALSE(test::file_exists(dir_ / "CLE"));
  EXPECT_FALSE(test::file_exists(dir_ / "OUT.ZIP"));
}

}  // namespace
}  // namespace joiner_test
