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

// The test hooks and the sync pipe of whoever started this process are ours
// alone: no child sees them, whatever the build.
TEST_F(DosTest, DosSpawnKeepsTheTestHooksFromTheChild) {
  setenv("DOS_TEST_SIGNAL", "15:1000000", 1);
  setenv("DOS_TEST_BAD_SECTORS", "/x.img:1", 1);
  setenv("DOS_TEST_ANY", "1", 1);
  setenv("DOS_TESTING", "kept", 1);
  setenv("DOS_SYNC_FD", "99", 1);
  EXPECT_EQ(dos::spawn("/bin/sh", {"-c", "env > '" + host("env.txt") + "'"}), 0);
  unsetenv("DOS_TESTING");
  unsetenv("DOS_SYNC_FD");
  const std::string got = slurp("env.txt");
  EXPECT_EQ(got.find("DOS_TEST_"), std::string::npos) << got;
  EXPECT_NE(got.find("DOS_TESTING=kept\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("DOS_SYNC_FD=99\n"), std::string::npos) << got;
  EXPECT_NE(got.find("DOS_SYNC_FD="), std::string::npos) << got;  // its own pipe
}

TEST_F(DosTest, DosSpawnSelfExeDir) {
  std::string dir = dos::self_exe_dir();
  ASSERT_FALSE(dir.empty());
  struct stat st {};
  EXPECT_EQ(::stat((dir + "/dos_tests").c_str(), &st), 0) << dir;
}

}  // namespace
