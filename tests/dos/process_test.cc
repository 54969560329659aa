// Starting programs: exit status, a program that cannot start, and the DOS
// state the child receives.
#include <sys/stat.h>

#include "fixture.h"

namespace {

TEST_F(DosTest, DosSpawnStatusAndFailure) {
  EXPECT_EQ(dos::spawn("/bin/sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(dos::spawn("/bin/sh", {"-c", "exit 0"}), 0);
  EXPECT_EQ(dos::spawn("/nonexistent/program", {}), -1);
  make_file("NOEXEC.TXT", "text");
  env("DOS_DRIVE_D", root_);
  EXPECT_EQ(dos::spawn("D:\\NOEXEC.TXT", {}), -1);
  EXPECT_EQ(dos::spawn("D:\\MISSING.EXE", {}), -1);
  EXPECT_EQ(dos::spawn("Q:\\ANY.EXE", {}), -1);
}

TEST_F(DosTest, DosSpawnHandsOverDosState) {
  make_dir("Work");
  make_file("Run.sh",
            "#!/bin/sh\n"
            "printf '%s|%s|%s|%s|%s' \"$DOS_CWD\" \"$DOS_CWD_D\" \"$DOS_CWD_C\" \"$1\" \"$(pwd)\" > \"$2\"\n");
  ASSERT_EQ(::chmod(host("Run.sh").c_str(), 0755), 0);
  setenv("DOS_DRIVE_D", root_.c_str(), 1);
  setenv("DOS_CWD_C", "\\TMP", 1);
  env("DOS_CWD", "D:\\WORK");
  EXPECT_EQ(dos::spawn("D:\\RUN.SH", {"one arg", host("out.txt")}), 0);
  EXPECT_EQ(slurp("out.txt"), "D:\\WORK|\\WORK|\\TMP|one arg|" + host("Work"));
}

TEST_F(DosTest, DosSpawnSelfExeDir) {
  std::string dir = dos::self_exe_dir();
  ASSERT_FALSE(dir.empty());
  struct stat st {};
  EXPECT_EQ(::stat((dir + "/dos_tests").c_str(), &st), 0) << dir;
}

}  // namespace
