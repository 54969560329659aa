// The kill sweep (tests/faults/kill_sweep.py) in small: doscmd's COPY onto
// an existing name and into a full subdirectory and MOVE into another
// directory, each killed at every write onto an image that holds other
// files; and a split whose changer makes its images, killed at each write
// of the splitter and of the COPY that puts a piece beside the pieces of
// another archive. Every image must pass fsck.fat -n, or show lost clusters
// alone, or a label in the root directory that the boot sector lacks yet,
// which fsck.fat -a copies there without loss (a label that the repair
// loses or changes fails); no other file may change, no image under its
// real name may be half made.
#include <sstream>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

class KillSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"strace", "fsck.fat", "mkfs.fat", "mcopy", "python3"})
      if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    if (test::shell("strace -qq -o /dev/null true 2>/dev/null") != 0)
      GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  }

  // Runs the sweep with `args`; the number of runs killed, after checking
  // that the sweep found nothing wrong.
  long sweep(const std::string &args) {
    std::string bin = test::doscmd_bin();
    bin.erase(bin.rfind('/'));
    std::string out;
    int rc = test::shell("python3 '" + test::source_dir() + "/faults/kill_sweep.py' --bin '" + bin + "' " +
                             args + " 2>&1",
                         &out);
    EXPECT_EQ(rc, 0) << out;
    long runs = -1, killed = -1;
    size_t at = out.find("total: ");
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "total: %ld runs, %ld killed", &runs, &killed) != 2)
      ADD_FAILURE() << out;
    EXPECT_EQ(killed, runs) << out;
    return killed;
  }
};

TEST_F(KillSweep, DoscmdOntoAnImageHoldingFiles) {
  EXPECT_GE(sweep("--scenario copy-over --scenario copy-subdir --scenario move --calls pwrite64,fsync"), 20);
}

TEST_F(KillSweep, SplitOntoChangerImages) {
  // The splitter itself (its images made, the labels, the files it takes
  // back) and the COPY of SECOND01.ZIP beside FIRST02.ZIP and PKUNZIP.EXE.
  EXPECT_GE(sweep("--scenario split --proc main,copy6 --calls pwrite64,ftruncate,renameat2"), 30);
}

}  // namespace
}  // namespace faults
