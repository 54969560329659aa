// Write-protected and missing diskettes met by the three programs: a
// read-only loop device (losetup -r) as drive A:, a loop device of no
// sectors (a drive without a diskette), and a write refused by
// the medium half way. Each says what is wrong with the diskette in which
// drive, asks for another, gives up at C (or Esc, or the end of input) as
// at its other prompts, and changes nothing on the diskette.
#include "tests/faults/faults_support.h"
#include "tests/support/loop_device.h"

namespace faults {
namespace {

const char *const SPLIT_PROMPT =
    "Zalozte PRAZDNOU disketu do A:, stisknete Enter.\nNeni-li disketa k dispozici, stisknete C (konec): ";

class DisketteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "X.ZIP", four_members());
    test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    test::make_blank_image(dir_ / "disk.img", 1440);
  }
  test::RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &keys,
                      const std::string &drive_a) {
    return run_on_c(program, dir_.path(), args, keys, {{"DOS_DRIVE_A", drive_a}});
  }
  test::TempDir dir_;
};

TEST_F(DisketteFaults, WriteProtectedDisketteIsRefusedAndLeftAsItWas) {
  test::write_file(dir_ / "empty.img", "");
  test::make_blank_image(dir_ / "empty.img", 1440);
  const std::string blank = test::read_file(dir_ / "empty.img");
  test::LoopDevice loop;
  if (!loop.attach(dir_ / "empty.img", true)) GTEST_SKIP() << loop.why();
  const std::string refused = std::string("Disketa v jednotce A: je chranena proti zapisu!\n") + SPLIT_PROMPT;

  // The splitter: said so at every Enter, the prompt again; C gives up.
  test::RunResult r = run(test::dorvanek_bin(), {"/TA:", "/V", "/Z0", "X.ZIP"}, "\r\rc", loop.device());
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_NE(r.out.find(std::string(SPLIT_PROMPT) + "\n" + refused + "\n" + refused + "c\nProgram ukoncen - C.\n"),
            std::string::npos)
      << r.out;

  // doscmd's COPY onto it: DOS's message, another diskette asked for; C
  // gives up.
  r = run(test::doscmd_bin(), {"/C", "copy X.ZIP A:\\"}, "\rc", loop.device());
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.out, "Write protect error writing drive A\n"
                   "Insert another diskette into drive A: and press Enter, or C to cancel: \n"
                   "Write protect error writing drive A\n"
                   "Insert another diskette into drive A: and press Enter, or C to cancel: c\n"
                   "        0 file(s) copied\n");

  // The joiner only reads: the diskette is as good as any.
  r = run(test::melstor_bin(), {"/A", "X"}, "\r\x1b\x1b", loop.device());
  expect_sound(r);
  EXPECT_NE(r.out.find("Dilci soubor A:\\X??.ZIP nenalezen.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("chranena"), std::string::npos) << r.out;

  // Nothing reached the diskette: not its image, not the device.
  std::string device_bytes;
  ASSERT_EQ(test::shell("cmp '" + (dir_ / "empty.img") + "' " + loop.device(), &device_bytes), 0) << device_bytes;
  EXPECT_TRUE(test::read_file(dir_ / "empty.img") == blank);
  test::fsck_image(dir_ / "empty.img");
  EXPECT_EQ(listing(dir_.path()).count("X01.ZIP"), 0u);
}

TEST_F(DisketteFaults, DriveWithoutADisketteIsSaidSoAndAskedAgain) {
  test::LoopDevice loop;
  if (!loop.attach_empty(dir_ / "nothing.img")) GTEST_SKIP() << loop.why();
  for (const std::string &drive : {loop.device(), dir_ / "none##.img"}) {
    SCOPED_TRACE(drive);
    const std::string none = "V jednotce A: neni disketa!\n";
    // The splitter: an empty drive is no empty diskette (a changer
    // pattern makes blank images of its own: not for this run).
    test::RunResult r;
    if (drive == loop.device()) {
      r = run(test::dorvanek_bin(), {"/TA:", "/V", "/Z0", "X.ZIP"}, "\rc", drive);
      expect_sound(r);
      EXPECT_EQ(r.exit_code, 4) << r.out;
      EXPECT_NE(r.out.find(std::string(SPLIT_PROMPT) + "\n" + none + SPLIT_PROMPT + "c\nProgram ukoncen - C.\n"),
                std::string::npos)
          << r.out;
    }
    // The joiner: said so at the piece prompt, asked again; Esc ends.
    r = run(test::melstor_bin(), {"/A", "X"}, "\r\x1b\x1b", drive);
    expect_sound(r);
    EXPECT_NE(r.out.find("Zalozte disketu, stisknete Enter, konec Esc...\n" + none +
                         "Zalozte disketu, stisknete Enter, konec Esc...\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("nenalezen"), std::string::npos) << r.out;
    // doscmd's COPY to and from the empty drive.
    r = run(test::doscmd_bin(), {"/C", "copy X.ZIP A:\\"}, "c", drive);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "Not ready writing drive A\n"
                     "Insert a diskette into drive A: and press Enter, or C to cancel: c\n"
                     "        0 file(s) copied\n");
    r = run(test::doscmd_bin(), {"/C", "copy A:\\X.ZIP Y.ZIP"}, "", drive);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "Not ready reading drive A\n"
                     "Insert a diskette into drive A: and press Enter, or C to cancel: \n"
                     "        0 file(s) copied\n");
    EXPECT_FALSE(test::file_exists(dir_ / "Y.ZIP"));
  }
}

// A medium that takes the open for writing and refuses the write (EROFS
// injected at the first write onto the image): COPY asks for another
// diskette and copies onto the one then in the drive.
TEST_F(DisketteFaults, WriteRefusedHalfWayAsksForAnotherDiskette) {
  const std::string strace = strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::RunResult r = run_on_c(strace,
                               dir_.path(),
                               {"-qq", "-o", "/dev/null", "-P", dir_ / "disk.img", "-e", "trace=pwrite64", "-e",
                                "inject=pwrite64:error=EROFS:when=1", test::doscmd_bin(), "/C", "copy X.ZIP A:\\"},
                               "\r", {{"DOS_DRIVE_A", dir_ / "disk.img"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Write protect error writing drive A\n"
                   "Insert another diskette into drive A: and press Enter, or C to cancel: \n"
                   "        1 file(s) copied\n");
  test::fsck_image(dir_ / "disk.img");
  test::mcopy_out(dir_ / "disk.img", "X.ZIP", dir_ / "back.zip");
  EXPECT_TRUE(test::read_file(dir_ / "back.zip") == test::read_file(dir_ / "X.ZIP"));
}

// The diskette of the second segment refuses its label (EROFS injected at
// the splitter's first write onto that image): said so, left as it is, and
// the segment and its label go onto the next diskette.
TEST_F(DisketteFaults, LabelRefusedAsksForAnotherDiskette) {
  const std::string strace = strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  std::remove((dir_ / "DORVANEK.INI").c_str());   // whole 1.44 MB diskettes
  test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({600000, 2000000, 500000, 400000})));
  ASSERT_EQ(test::shell("mkdir '" + (dir_ / "set") + "'"), 0);
  auto image = [&](int n) { return dir_ / ("set/disk0" + std::to_string(n) + ".img"); };
  test::RunResult r = run_on_c(strace, dir_.path(),
                               {"-qq", "-o", "/dev/null", "-P", image(3), "-e", "trace=pwrite64", "-e",
                                "inject=pwrite64:error=EROFS:when=1", test::dorvanek_bin(), "/TA:", "BIG.ZIP"},
                               "\rr\r\r\r\r\r",
                               {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "Disketa v jednotce A: je chranena proti zapisu!\n" + std::string(SPLIT_PROMPT)), 1)
      << r.out;
  const std::vector<std::pair<std::vector<std::string>, std::string>> want = {
      {{"BIG01.ZIP"}, ""}, {{"BIG00.ZIP", "BIG02.ZIP"}, "PKBACK# 001"}, {{}, ""}, {{"BIG00.ZIP"}, "PKBACK# 002"}};
  for (size_t n = 0; n < want.size(); ++n) {
    SCOPED_TRACE(image(int(n + 1)));
    test::fsck_image(image(int(n + 1)));
    EXPECT_EQ(test::mdir_names(image(int(n + 1))), want[n].first);
    EXPECT_EQ(test::volume_label(image(int(n + 1))), want[n].second);
  }
  EXPECT_FALSE(test::file_exists(image(5)));
}

}  // namespace
}  // namespace faults
