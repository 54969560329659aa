// SIGINT, SIGTERM and SIGHUP at many points of a run of either program: on
// the hard disk and on a diskette image set. Afterwards no temporary or work
// file is left, every file that is there is the one an uninterrupted run
// writes (a piece or segment half written is gone), every image passes
// fsck.fat, and the program ended by the signal. A terminal left in raw
// mode at a key is put back.
#include <signal.h>

#include <map>

#include "tests/faults/faults_support.h"
#include "tests/support/session.h"
#include "tests/support/test_hooks.h"

namespace faults {
namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Every file of an image's root with its content ("" for an empty image).
std::map<std::string, std::string> image_files(const std::string &image, const std::string &scratch) {
  std::map<std::string, std::string> files;
  test::shell("rm -rf '" + scratch + "' && mkdir -p '" + scratch + "'");
  if (!test::mdir_names(image).empty())
    test::mtools("mcopy -n -i " + test::quote(image) + " '::*' " + test::quote(scratch + "/"));
  for (auto &[name, crc] : listing(scratch)) files[name] = test::read_file(scratch + "/" + name);
  return files;
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stored members of random bytes: one too long for a 360 KB diskette,
    // chopped over three of them.
    zip_ = test::random_zip(src_ / "BIG.ZIP", {150000, 700000, 120000, 100000, 90000}, 5);
    ASSERT_FALSE(zip_.empty());
  }

  // A fresh run directory holding `files`, with set/ for the images.
  void fresh(const test::TempDir &dir, const std::map<std::string, std::string> &files) {
    test::shell("rm -rf '" + dir.path() + "'/* && mkdir '" + dir.path() + "/set'");
    for (auto &[name, data] : files) test::write_file(dir / name, data);
  }
  test::RunResult run(const test::TempDir &dir, const std::string &program,
                      const std::vector<std::string> &args, const std::string &keys, int sig, long k) {
    std::map<std::string, std::string> env{{"DOS_DRIVE_A", dir / "set/disk##.img"}};
    if (k > 0) env["DOS_TEST_SIGNAL"] = std::to_string(sig) + ":" + std::to_string(k);
    return run_on_c(program, dir.path(), args, keys, env);
  }
  std::vector<std::map<std::string, std::string>> images(const test::TempDir &dir) {
    std::vector<std::map<std::string, std::string>> out;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "set/disk%02d.img", n);
      if (!test::file_exists(dir / name)) return out;
      test::fsck_image(dir / name);
      out.push_back(image_files(dir / name, dir / "x"));
    }
  }

  // Runs `program` uninterrupted, then interrupted at every `stride`-th
  // look for a signal until a run gets to its end: each interrupted run
  // leaves a subset of what the whole run left, byte for byte.
  void sweep(const std::map<std::string, std::string> &start, const std::string &program,
             const std::vector<std::string> &args, const std::string &keys, long stride) {
    test::TempDir dir;
    fresh(dir, start);
    test::RunResult whole = run(dir, program, args, keys, 0, 0);
    ASSERT_EQ(whole.exit_code & ~1, 0) << whole.out << whole.err;
    const auto whole_files = contents(dir.path());
    const auto whole_images = images(dir);
    int runs = 0;
    for (long k = 1;; k += stride, ++runs) {
      ASSERT_LT(runs, 60) << "no run got to its end";
      const int sig = SIGNALS[runs % 3];
      SCOPED_TRACE("signal " + std::to_string(sig) + " at look " + std::to_string(k));
      fresh(dir, start);
      test::RunResult r = run(dir, program, args, keys, sig, k);
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      if (r.exit_code == whole.exit_code && r.out == whole.out) break;
      EXPECT_EQ(r.exit_code, 128 + sig) << r.out << r.err;
      for (auto &[name, data] : contents(dir.path())) {
        SCOPED_TRACE(name);
        ASSERT_EQ(whole_files.count(name), 1u) << "left behind";
        EXPECT_TRUE(data == whole_files.at(name)) << "not the whole file";
      }
      auto got = images(dir);
      ASSERT_LE(got.size(), whole_images.size());
      for (size_t n = 0; n < got.size(); ++n)
        for (auto &[name, data] : got[n]) {
          SCOPED_TRACE("image " + std::to_string(n + 1) + ": " + name);
          ASSERT_EQ(whole_images[n].count(name), 1u) << "left behind";
          EXPECT_TRUE(data == whole_images[n].at(name)) << "not the whole file";
        }
    }
    EXPECT_GE(runs, 8) << "too few points swept";
    RecordProperty("interrupted_runs", runs);
  }

  test::TempDir src_;
  std::string zip_;
};

TEST_F(Interrupt, SplitterOnTheHardDisk) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SIGNAL");
  sweep({{"BIG.ZIP", zip_}}, test::dorvanek_bin(), {"/X", "BIG.ZIP"}, "\rr", 3);
}

TEST_F(Interrupt, SplitterOntoDisketteImages) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SIGNAL");
  sweep({{"BIG.ZIP", zip_}}, test::dorvanek_bin(), {"/XA:", "BIG.ZIP"}, "\rr\r\r\r\r\r\r\r\r", 4);
}

// doscmd's COPY onto a diskette, cut at each of its blocks: the copy is
// whole or gone, and the FAT keeps no lost cluster.
TEST_F(Interrupt, CopyOntoADisketteImage) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SIGNAL");
  test::TempDir scratch;
  test::make_blank_image(scratch / "blank.img", 1440);
  sweep({{"BIG.ZIP", zip_}, {"set/disk01.img", test::read_file(scratch / "blank.img")}}, test::doscmd_bin(),
        {"/C", "copy BIG.ZIP A:\\BIG.ZIP"}, "", 1);
}

TEST_F(Interrupt, JoinerFromTheHardDiskAndFromDisketteImages) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SIGNAL");
  test::TempDir dir;
  fresh(dir, {{"BIG.ZIP", zip_}});
  ASSERT_EQ(run(dir, test::dorvanek_bin(), {"/X", "BIG.ZIP"}, "\rr", 0, 0).exit_code, 0);
  auto pieces = contents(dir.path());
  pieces.erase("BIG.ZIP");
  sweep(pieces, test::melstor_bin(), {"BIG"}, "", 3);

  fresh(dir, {{"BIG.ZIP", zip_}});
  ASSERT_EQ(run(dir, test::dorvanek_bin(), {"/XA:", "BIG.ZIP"}, "\rr\r\r\r\r", 0, 0).exit_code, 0);
  std::map<std::string, std::string> set;
  for (int n = 1; n <= 4; ++n) {
    std::string name = "set/disk0" + std::to_string(n) + ".img";
    set[name] = test::read_file(dir / name);
  }
  ASSERT_FALSE(set["set/disk04.img"].empty());
  // Two pieces, then the chopped file's three diskettes.
  sweep(set, test::melstor_bin(), {"/A", "BIG"}, "\r\r\x1b\r\r", 3);
}

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// On a terminal the programs read each key raw; Ctrl+C (or a hang-up) at a
// diskette prompt puts the terminal back as it was before the program
// started, removes the work files, and ends the program by the signal.
TEST_F(Interrupt, TerminalPutBackAtAPrompt) {
  struct Case {
    const char *what;
    std::string program;
    std::vector<std::string> args;
    std::string keys_before;  // answers up to the prompt
    std::string prompt;
    int sig;                  // 0: Ctrl+C typed
  } cases[] = {
      {"splitter, Ctrl+C", test::dorvanek_bin(), {"/XA:", "BIG.ZIP"}, "\rr", "stisknete C (konec): ", 0},
      {"joiner, hang-up", test::melstor_bin(), {"/A", "BIG"}, "", "konec Esc...", SIGHUP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fresh(dir, {{"BIG.ZIP", zip_}});
    test::RunOptions o;
    o.args = c.args;
    o.cwd = dir.path();
    o.env = {{"DOS_DRIVE_C", dir.path()}, {"DOS_CWD", "C:\\"}, {"DOS_DRIVE_A", dir / "set/disk##.img"}};
    test::Session s(c.program, o, test::Session::Console::terminal);
    const struct termios before = s.initial_mode();
    ASSERT_TRUE(before.c_lflag & ICANON);
    for (char key : c.keys_before) {
      ASSERT_TRUE(s.wait_for(key == '\r' ? "): " : "Rozsekat): ")) << s.output();
      s.send(std::string(1, key));
    }
    ASSERT_TRUE(s.wait_for(c.prompt)) << s.output();
    // The key is being read raw now.
    for (int i = 0; i < 100 && (s.terminal_mode().c_lflag & ICANON); ++i) usleep(20000);
    ASSERT_FALSE(s.terminal_mode().c_lflag & (ICANON | ECHO));
    if (c.sig)
      s.signal(c.sig);
    else
      s.send("\x03");
    test::RunResult r = s.finish();
    EXPECT_EQ(r.exit_code, 128 + (c.sig ? c.sig : SIGINT)) << r.out << r.err;
    const struct termios after = s.terminal_mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << r.err;
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    std::map<std::string, std::string> left = contents(dir.path());
    left.erase("BIG.ZIP");
    left.erase("set");
    EXPECT_TRUE(left.empty()) << left.begin()->first;
  }
}

}  // namespace
}  // namespace faults
