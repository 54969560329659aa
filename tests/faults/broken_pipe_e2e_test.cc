// Either program with its standard output piped into `head`: once head has
// its lines and is gone, the next write meets a closed pipe (SIGPIPE). The
// program then ends as SIGINT ends it: no work list, temporary piece or
// chunk, no work file is left, every diskette image passes fsck.fat, and
// what is left of the set is whole.
#include <gtest/gtest.h>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

constexpr int KILLED_BY_SIGPIPE = 128 + 13;

// What a run piped into head left, and how it ended.
struct PipedRun {
  int status = -1;  // the program's exit status, 128 + signal when killed
  std::string head; // what head printed
};

class BrokenPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::random_zip(src_ / "BIG.ZIP", {150000, 700000, 120000, 100000, 90000}, 8).empty());
  }

  // `keys | program args | head -lines` in `dir` as drive C:, A: a changer
  // of images in dir/set; the program's SIGPIPE at its default, as a shell
  // started from a terminal has it.
  PipedRun piped(const test::TempDir &dir, const std::string &program, const std::string &args,
                 const std::string &keys, int lines) {
    auto env = test::clean_environment();
    env["DOS_DRIVE_C"] = dir.path();
    env["DOS_CWD"] = "C:\\";
    env["DOS_DRIVE_A"] = dir / "set/disk##.img";
    std::string command = "cd " + test::quote(dir.path()) + " && env -i --default-signal=PIPE";
    for (auto &[k, v] : env) command += " " + test::quote(k + "=" + v);
    command += " bash -c " + test::quote("printf " + test::quote(keys) + " | " + test::quote(program) + " " +
                                         args + " 2>/dev/null | head -" + std::to_string(lines) +
                                         "; echo \"status ${PIPESTATUS[1]}\"");
    PipedRun r;
    test::shell(command, &r.head);
    const size_t at = r.head.rfind("status ");
    if (at != std::string::npos) r.status = std::atoi(r.head.c_str() + at + 7);
    return r;
  }

  // Only what a run may leave: the archive and pieces of its set in `dir`
  // (each piece a whole ZIP), and images that fsck.fat passes, holding
  // nothing else either.
  void expect_nothing_else(const test::TempDir &dir) {
    for (auto &[name, crc] : listing(dir.path())) {
      if (name == "set") continue;
      SCOPED_TRACE(name);
      EXPECT_EQ(name.compare(0, 3, "BIG"), 0) << "left behind";
      if (name.size() == 9 && name.compare(0, 3, "BIG") == 0 && name.compare(3, 2, "00") != 0 &&
          name.compare(5, 4, ".ZIP") == 0)
        test::read_zip(dir / name);
    }
    for (auto &[name, crc] : listing(dir / "set")) {
      SCOPED_TRACE(name);
      test::fsck_image(dir / ("set/" + name));
      for (const std::string &f : test::mdir_names(dir / ("set/" + name)))
        EXPECT_EQ(f.compare(0, 3, "BIG"), 0) << f << " left behind";
    }
  }

  // A fresh directory holding the archive, or `files` instead.
  void fresh(const test::TempDir &dir, const std::map<std::string, std::string> &files = {}) {
    test::shell("rm -rf '" + dir.path() + "'/* && mkdir '" + dir.path() + "/set'");
    if (files.empty()) test::write_file(dir / "BIG.ZIP", test::read_file(src_ / "BIG.ZIP"));
    for (auto &[name, data] : files) test::write_file(dir / name, data);
  }

  // Runs `program` piped into head at each of `lines`: every run ends by
  // the closed pipe or as a whole run ends, and leaves nothing else; at
  // least one is cut by the pipe unless `some_cut` is false. (The lines reach head when the program
  // flushes them: before a key is read and before a child starts.)
  void sweep(const std::map<std::string, std::string> &start, const std::string &program,
             const std::string &args, const std::string &keys, std::initializer_list<int> lines,
             bool some_cut = true) {
    test::TempDir dir;
    int cut = 0;
    for (int n : lines) {
      SCOPED_TRACE("head -" + std::to_string(n));
      fresh(dir, start);
      PipedRun r = piped(dir, program, args, keys, n);
      EXPECT_TRUE(r.status == KILLED_BY_SIGPIPE || r.status == 0 || r.status == 1) << r.status << "\n" << r.head;
      if (r.status == KILLED_BY_SIGPIPE) ++cut;
      expect_nothing_else(dir);
    }
    if (some_cut) {
      EXPECT_GT(cut, 0) << "no run met the closed pipe";
    }
  }

  test::TempDir src_;
};

TEST_F(BrokenPipe, SplitterOnTheHardDiskAndOntoImages) {
  sweep({}, test::dorvanek_bin(), "/X BIG.ZIP", "\rr", {3, 16, 24, 25, 26, 27, 28});
  sweep({}, test::dorvanek_bin(), "/XA: BIG.ZIP", "\rr\r\r\r\r\r\r\r\r",
        {3, 16, 24, 26, 27, 28, 30, 31, 32, 33, 34, 36, 37, 39, 40});
}

TEST_F(BrokenPipe, JoinerFromTheHardDiskAndFromImages) {
  test::TempDir dir;
  fresh(dir);
  ASSERT_EQ(run_on_c(test::dorvanek_bin(), dir.path(), {"/X", "BIG.ZIP"}, "\rr").exit_code, 0);
  std::map<std::string, std::string> pieces;
  for (auto &[name, crc] : listing(dir.path()))
    if (name != "BIG.ZIP" && name != "set") pieces[name] = test::read_file(dir / name);
  // On the hard disk the joiner writes its lines only at its end.
  sweep(pieces, test::melstor_bin(), "BIG", "", {3, 5}, false);

  fresh(dir);
  ASSERT_EQ(run_on_c(test::dorvanek_bin(), dir.path(), {"/XA:", "BIG.ZIP"}, "\rr\r\r\r\r",
                     {{"DOS_DRIVE_A", dir / "set/disk##.img"}})
                .exit_code,
            0);
  std::map<std::string, std::string> set;
  for (auto &[name, crc] : listing(dir / "set")) set["set/" + name] = test::read_file(dir / ("set/" + name));
  ASSERT_EQ(set.size(), 4u);
  sweep(set, test::melstor_bin(), "/A BIG", "\r\r\x1b\r\r", {3, 4, 5, 6});
}

}  // namespace
}  // namespace faults
