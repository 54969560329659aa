// Faults of the host met by the real programs: a read error of the source
// and write errors (a full disk, an I/O error) while the pieces, the work
// files or the joined archive are written, injected by strace at each call
// in turn and met on a small tmpfs. Each run names the file, says whether
// reading or writing failed and gives the system's reason, ends with status
// 8, leaves no partial piece, temporary or work file, and the source and
// the pieces read stay as they were.
#include <sys/mount.h>
#include <unistd.h>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

// Whether strace can trace here (installed, and ptrace allowed).
bool can_strace() { return !strace_program().empty(); }

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five stored members, one too long for a 360 KB diskette: pieces and
    // a chopped file of three segments.
    zip_ = test::random_zip(src_ / "BIG.ZIP", {150000, 700000, 120000, 100000, 90000}, 6);
    ASSERT_FALSE(zip_.empty());
  }

  // `program` run under strace with `strace_args` in `dir` as drive C:.
  test::RunResult traced(const std::string &dir, const std::vector<std::string> &strace_args,
                         const std::string &program, const std::vector<std::string> &args, const std::string &keys,
                         std::map<std::string, std::string> env = {}) {
    std::vector<std::string> all = {"-qq", "-o", "/dev/null"};
    all.insert(all.end(), strace_args.begin(), strace_args.end());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under ptrace
    return run_on_c(strace_program(), dir, all, keys, env);
  }

  // The files a run left in `dir` are the archive as it was and files the
  // whole run made too, each whole: no temporary, no work file, no part.
  void expect_subset(const std::string &dir, const std::map<std::string, std::string> &whole) {
    for (auto &[name, data] : contents(dir)) {
      SCOPED_TRACE(name);
      ASSERT_EQ(whole.count(name), 1u) << "left behind";
      EXPECT_TRUE(data == whole.at(name)) << "not the whole file";
    }
  }

  test::TempDir src_;
  std::string zip_;
};

// The source unreadable at each of its reads in turn (strace counts only
// the reads of that file): from the scan of its directory to the last
// member copied into the chopped file.
TEST_F(HostFaults, SplitterSourceUnreadableAtEachRead) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::TempDir dir;
  test::write_file(dir / "BIG.ZIP", zip_);
  test::RunResult whole = run_on_c(test::dorvanek_bin(), dir.path(), {"/X", "/R", "BIG.ZIP"}, "\r");
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  const auto made = contents(dir.path());
  int failed = 0;
  for (int n = 1;; n += 2) {
    SCOPED_TRACE("read " + std::to_string(n));
    ASSERT_LT(n, 200) << "no run got to its end";
    test::shell("rm -f '" + dir.path() + "'/*");
    test::write_file(dir / "BIG.ZIP", zip_);
    test::RunResult r = traced(dir.path(), {"-P", dir / "BIG.ZIP", "-e", "trace=pread64", "-e",
                                            "inject=pread64:error=EIO:when=" + std::to_string(n)},
                               test::dorvanek_bin(), {"/X", "/R", "BIG.ZIP"}, "\r");
    if (r.exit_code == 0 && r.out == whole.out) break;
    ++failed;
    EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Soubor C:\\BIG.ZIP nelze precist: Input/output error!\n"), 1) << r.out;
    EXPECT_EQ(count(r.out, "Nedostatek mista"), 0) << r.out;
    EXPECT_EQ(count(r.out, "Chybny format"), 0) << r.out;
    expect_subset(dir.path(), made);
    EXPECT_TRUE(test::read_file(dir / "BIG.ZIP") == zip_);
    // A piece that failed ends the delivery: no chopped file after it.
    if (r.out.find("BIG0") != std::string::npos && r.out.find("BIG00.ZIP: ") == std::string::npos) {
      EXPECT_FALSE(test::file_exists(dir / "BIG00.ZIP")) << r.out;
    }
  }
  EXPECT_GE(failed, 10);
}

// A piece that fails onto diskettes (its source unreadable while it is
// written) ends the delivery at once: no further diskette is asked for, and
// no chopped file is written after it.
TEST_F(HostFaults, FailedPieceEndsTheDeliveryAtOnce) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::TempDir dir;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    ASSERT_LT(n, 100) << "no read of the first piece failed";
    test::shell("rm -rf '" + dir.path() + "'/* && mkdir '" + dir.path() + "/set'");
    test::write_file(dir / "BIG.ZIP", zip_);
    test::RunResult r = traced(dir.path(), {"-P", dir / "BIG.ZIP", "-e", "trace=pread64", "-e",
                                            "inject=pread64:error=EIO:when=" + std::to_string(n)},
                               test::dorvanek_bin(), {"/XA:", "/R", "BIG.ZIP"}, std::string(8, '\r'),
                               {{"DOS_DRIVE_A", dir / "set/disk##.img"}});
    const size_t failed = r.out.find("A:\\BIG01.ZIP: ");
    if (failed == std::string::npos || r.out.find("-Chyba-!\n", failed) == std::string::npos) continue;
    EXPECT_EQ(r.exit_code, 8) << r.out;
    EXPECT_NE(r.out.find("-Chyba-!\nSoubor C:\\BIG.ZIP nelze precist: Input/output error!\n", failed),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "Zalozte PRAZDNOU"), 1) << r.out;
    EXPECT_EQ(count(r.out, "BIG00"), 0) << r.out;
    test::fsck_image(dir / "set/disk01.img");
    EXPECT_TRUE(test::mdir_names(dir / "set/disk01.img").empty());
    EXPECT_FALSE(test::file_exists(dir / "set/disk02.img"));
    EXPECT_EQ(listing(dir.path()).size(), 2u);   // the archive and set/
    break;
  }
}

// An archive that needs no dividing is copied whole by the interpreter's
// COPY, which reads it: a read error there is named by COPY alone (no "no
// room" line follows), the run ends with status 8, and the diskette holds
// nothing of it.
TEST_F(HostFaults, ArchiveCopiedWholeWhoseSourceCannotBeRead) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::TempDir dir;
  const std::string small = test::build_zip(test::members_of_sizes({70000, 3, 130000}));
  for (int n = 1;; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    ASSERT_LT(n, 20) << "no read of the copy failed";
    test::shell("rm -rf '" + dir.path() + "'/* && mkdir '" + dir.path() + "/set'");
    test::write_file(dir / "SMALL.ZIP", small);
    test::RunResult r = traced(dir.path(), {"-f", "-P", dir / "SMALL.ZIP", "-e", "trace=pread64", "-e",
                                            "inject=pread64:error=EIO:when=" + std::to_string(n)},
                               test::dorvanek_bin(), {"/XA:", "SMALL.ZIP"}, "\r\r",
                               {{"DOS_DRIVE_A", dir / "set/disk##.img"}});
    if (r.out.find("Cannot read C:\\SMALL.ZIP") == std::string::npos) continue;
    expect_sound(r);
    EXPECT_EQ(r.exit_code, 8) << r.out;
    EXPECT_NE(r.out.find("Tento soubor bude pouze zkopirovan na disketu...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cannot read C:\\SMALL.ZIP: Input/output error\n        0 file(s) copied\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "Nedostatek mista"), 0) << r.out;
    EXPECT_EQ(count(r.out, "Program ukoncen"), 0) << r.out;
    test::fsck_image(dir / "set/disk01.img");
    EXPECT_TRUE(test::mdir_names(dir / "set/disk01.img").empty());
    EXPECT_TRUE(test::read_file(dir / "SMALL.ZIP") == small);
    EXPECT_EQ(listing(dir.path()).size(), 2u);   // the archive and set/
    break;
  }
}

// COPY and MOVE that cannot read their source: named with the reason,
// their own status 4, no destination, the source kept.
TEST_F(HostFaults, InterpreterSourceUnreadable) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::TempDir dir, other;
  const std::string small = test::build_zip(test::members_of_sizes({70000, 3, 130000}));
  for (const char *line : {"copy SMALL.ZIP D:\\", "move SMALL.ZIP D:\\"}) {
    for (int n = 1; n <= 2; ++n) {   // at the first read, and half way
      SCOPED_TRACE(std::string(line) + " at read " + std::to_string(n));
      test::write_file(dir / "SMALL.ZIP", small);
      test::RunResult r = traced(dir.path(), {"-P", dir / "SMALL.ZIP", "-e", "trace=pread64", "-e",
                                              "inject=pread64:error=EIO:when=" + std::to_string(n)},
                                 test::doscmd_bin(), {"/C", line}, "", {{"DOS_DRIVE_D", other.path()}});
      expect_sound(r);
      EXPECT_EQ(r.exit_code, 4) << r.out;
      EXPECT_EQ(count(r.out, "Cannot read C:\\SMALL.ZIP: Input/output error\n"), 1) << r.out;
      EXPECT_TRUE(listing(other.path()).empty());
      EXPECT_TRUE(test::read_file(dir / "SMALL.ZIP") == small);
    }
  }
}

// Each write of the splitter (work list, temporary piece, chunk) refused
// in turn, by a full disk and by an I/O error.
TEST_F(HostFaults, SplitterWriteRefusedAtEachWrite) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  struct Case {
    const char *error;
    const char *reason;
    bool no_room;   // the "no room" line follows
  } cases[] = {{"ENOSPC", "No space left on device", true}, {"EIO", "Input/output error", false}};
  test::TempDir dir;
  test::write_file(dir / "BIG.ZIP", zip_);
  test::RunResult whole = run_on_c(test::dorvanek_bin(), dir.path(), {"/X", "/R", "BIG.ZIP"}, "\r");
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  const auto made = contents(dir.path());
  for (const Case &c : cases) {
    int failed = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.error) + " at write " + std::to_string(n));
      ASSERT_LT(n, 100) << "no run got to its end";
      test::shell("rm -f '" + dir.path() + "'/*");
      test::write_file(dir / "BIG.ZIP", zip_);
      test::RunResult r =
          traced(dir.path(), {"-e", "inject=pwrite64:error=" + std::string(c.error) + ":when=" + std::to_string(n)},
                 test::dorvanek_bin(), {"/X", "/R", "BIG.ZIP"}, "\r");
      if (r.exit_code == 0 && r.out == whole.out) break;
      ++failed;
      EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
      EXPECT_EQ(count(r.out, std::string(" nelze zapsat: ") + c.reason + "!\n"), 1) << r.out;
      EXPECT_EQ(count(r.out, "Soubor C:\\"), 1) << r.out;   // the file by its full name
      EXPECT_EQ(count(r.out, "Nedostatek mista"), c.no_room ? 1 : 0) << r.out;
      expect_subset(dir.path(), made);
      EXPECT_TRUE(test::read_file(dir / "BIG.ZIP") == zip_);
    }
    EXPECT_GE(failed, 5);
  }
}

// Each write of the joiner (its work files, the end of the joined archive)
// refused in turn.
TEST_F(HostFaults, JoinerWriteRefusedAtEachWrite) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::TempDir dir;
  test::write_file(dir / "BIG.ZIP", zip_);
  ASSERT_EQ(run_on_c(test::dorvanek_bin(), dir.path(), {"/X", "/R", "BIG.ZIP"}, "\r").exit_code, 0);
  std::remove((dir / "BIG.ZIP").c_str());
  const auto pieces = contents(dir.path());
  const auto sums = listing(dir.path());
  ASSERT_GE(pieces.size(), 4u);
  for (const char *error : {"ENOSPC", "EIO"}) {
    int failed = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(error) + " at write " + std::to_string(n));
      ASSERT_LT(n, 100) << "no run got to its end";
      test::shell("rm -f '" + dir.path() + "'/*");
      for (auto &[name, data] : pieces) test::write_file(dir / name, data);
      test::RunResult r = traced(dir.path(), {"-e", "inject=pwrite64:error=" + std::string(error) + ":when=" +
                                                        std::to_string(n)},
                                 test::melstor_bin(), {"BIG"}, "");
      if (r.exit_code == 0) {
        test::read_zip(dir / "BIG.ZIP");
        break;
      }
      ++failed;
      EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
      EXPECT_EQ(count(r.out, "Soubor C:\\MELS"), 1) << r.out;
      EXPECT_EQ(count(r.out, " nelze zapsat: "), 1) << r.out;
      // The pieces as they were, and nothing else: no work file, no
      // joined archive.
      EXPECT_EQ(listing(dir.path()), sums);
    }
    EXPECT_GE(failed, 5);
  }
}

// A real full disk: a small tmpfs as the current directory of the splitter
// (its pieces and temporaries) and of the joiner (its work files), and as
// the drive of the joined archive.
class FullTmpfs : public HostFaults {
 protected:
  void TearDown() override {
    if (mounted_) umount2(small_.path().c_str(), MNT_DETACH);
  }
  // The tmpfs of `kilobytes` at small_; false when it cannot be mounted.
  bool mount_small(int kilobytes) {
    if (geteuid() != 0) return false;
    const std::string size = "size=" + std::to_string(kilobytes) + "k";
    mounted_ = mount("tmpfs", small_.path().c_str(), "tmpfs", 0, size.c_str()) == 0;
    return mounted_;
  }
  test::TempDir small_, big_;
  bool mounted_ = false;
};

TEST_F(FullTmpfs, SplitterPiecesOntoAFullDisk) {
  if (!mount_small(700)) GTEST_SKIP() << "no tmpfs: needs root";
  test::write_file(big_ / "BIG.ZIP", zip_);
  test::RunResult r = run_on_c(test::dorvanek_bin(), small_.path(), {"/X", "/R", "D:\\BIG.ZIP"}, "\r",
                               {{"DOS_DRIVE_D", big_.path()}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_EQ(count(r.out, " nelze zapsat: No space left on device!\n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "\nNedostatek mista na disku/diskete !\n"), 1) << r.out;
  // Whole pieces only, each read by every reader.
  for (auto &[name, data] : contents(small_.path())) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(name == "BIG01.ZIP" || name == "BIG02.ZIP") << "left behind";
    test::read_zip(small_ / name);
  }
  EXPECT_TRUE(test::read_file(big_ / "BIG.ZIP") == zip_);
}

TEST_F(FullTmpfs, JoinerWorkFilesAndJoinedArchiveOntoAFullDisk) {
  test::write_file(big_ / "BIG.ZIP", zip_);
  ASSERT_EQ(run_on_c(test::dorvanek_bin(), big_.path(), {"/X", "/R", "BIG.ZIP"}, "\r").exit_code, 0);
  std::remove((big_ / "BIG.ZIP").c_str());
  const auto pieces = contents(big_.path());
  const auto sums = listing(big_.path());
  long total = 0;
  for (auto &[name, data] : pieces) total += long(data.size());
  // Room for the work files of half the archive.
  if (!mount_small(int(total / 2048))) GTEST_SKIP() << "no tmpfs: needs root";

  // The work files in the tmpfs, the pieces and the joined archive beside
  // them on D:.
  test::RunResult r = run_on_c(test::melstor_bin(), small_.path(), {"D:\\BIG"}, "", {{"DOS_DRIVE_D", big_.path()}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_EQ(count(r.out, " nelze zapsat: No space left on device!\n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "Soubor C:\\MELS"), 1) << r.out;
  EXPECT_TRUE(listing(small_.path()).empty());
  EXPECT_EQ(listing(big_.path()), sums);

  // The pieces and the joined archive in the tmpfs, which holds the pieces
  // but not the archive besides; the work files on C:. The archive cannot
  // be moved there: the move says so, leaves nothing of it there, and the
  // complete archive stays in the work file it names.
  umount2(small_.path().c_str(), MNT_DETACH);
  mounted_ = false;
  ASSERT_TRUE(mount_small(int(total / 1024) + 64));
  for (auto &[name, data] : pieces) test::write_file(small_ / name, data);
  ASSERT_EQ(listing(small_.path()), sums);
  r = run_on_c(test::melstor_bin(), big_.path(), {"D:\\BIG"}, "", {{"DOS_DRIVE_D", small_.path()}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_NE(r.out.find("Cannot write D:\\BIG.ZIP: Insufficient disk space\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Nezdaril se MOVE!\nSpojeny archiv zustava v souboru C:\\MELSC"), std::string::npos) << r.out;
  EXPECT_EQ(listing(small_.path()), sums);
  int kept = 0;
  for (auto &[name, data] : contents(big_.path()))
    if (name.compare(0, 5, "MELSC") == 0) {
      ++kept;
      test::read_zip(big_ / name);
    }
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace faults
