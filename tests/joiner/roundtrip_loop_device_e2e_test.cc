// One real block device as drive A: (a loop device standing in for a floppy
// drive), its diskette swapped at each prompt by copying the next image onto
// the device, as a user of a real drive swaps diskettes. The programs must
// read every diskette afresh after its prompt: the joiner's second diskette
// holds its piece in two fragments, which a FAT kept from the first
// diskette would read from the wrong clusters. With another program holding
// the device open (as a desktop's media poller does), what the splitter
// wrote must be on the medium when it asks for the next diskette: the
// kernel keeps the device's buffers while any opener is left.
#include <fcntl.h>
#include <unistd.h>

#include "tests/joiner/joiner_support.h"
#include "tests/support/loop_device.h"
#include "tests/support/session.h"

namespace joiner_test {
namespace {

class JoinerLoopDevice : public JoinerTest {
 protected:
  // A blank 1.44 MB diskette in a loop device; false (and a skip) when the
  // machine gives none.
  bool set_up_device() {
    test::make_blank_image(dir_ / "blank.img", 1440);
    test::shell("cp '" + (dir_ / "blank.img") + "' '" + (dir_ / "drive.img") + "'");
    if (!loop_.attach(dir_ / "drive.img")) return false;
    device_ = loop_.device();
    return true;
  }
  // The diskette in the drive replaced by `image`, or saved as `image`.
  void insert(const std::string &image) {
    ASSERT_EQ(test::shell("dd if='" + image + "' of=" + device_ + " bs=64k conv=notrunc,fsync status=none"), 0);
  }
  void take_out(const std::string &image) {
    ASSERT_EQ(test::shell("dd if=" + device_ + " of='" + image + "' bs=64k status=none"), 0);
  }
  test::RunOptions options(const std::vector<std::string> &args) {
    test::RunOptions o;
    o.args = args;
    o.cwd = dir_.path();
    o.env = {{"DOS_DRIVE_C", dir_.path()}, {"DOS_CWD", "C:\\"}, {"DOS_DRIVE_A", device_}};
    return o;
  }
  // The medium itself swapped, as a drive's diskette is: `image` copied
  // over the device's backing file (the one in the drive saved as `out`
  // first, when given), and the device's buffers dropped.
  void swap_medium(const std::string &image, const std::string &out = "") {
    if (!out.empty()) {
      ASSERT_EQ(test::shell("cp '" + (dir_ / "drive.img") + "' '" + out + "'"), 0);
    }
    ASSERT_EQ(test::shell("cp '" + image + "' '" + (dir_ / "drive.img") + "' && blockdev --flushbufs " + device_), 0);
  }
  test::LoopDevice loop_;
  std::string device_;
};

const char *const SPLIT_PROMPT = "stisknete C (konec): ";
const char *const JOIN_PROMPT = "konec Esc...";

TEST_F(JoinerLoopDevice, SplitOntoOneDriveAndJoinFromItWithDiskettesSwapped) {
  if (!set_up_device()) GTEST_SKIP() << loop_.why();
  ASSERT_FALSE(test::random_zip(dir_ / "BIG.ZIP", {900000, 400000, 300000}, 3).empty());
  const std::string want = test::python_zip_list(dir_ / "BIG.ZIP");
  ASSERT_FALSE(want.empty());

  // The split: an empty diskette at each prompt, the one before taken out.
  {
    test::Session s(test::dorvanek_bin(), options({"/TA:", "BIG.ZIP"}));
    ASSERT_TRUE(s.wait_for("): ")) << s.output();
    s.send("\r");
    for (int k = 1; k <= 2; ++k) {
      ASSERT_TRUE(s.wait_for(SPLIT_PROMPT)) << s.output();
      if (k > 1) take_out(dir_ / ("disk" + std::to_string(k - 1) + ".img"));
      insert(dir_ / "blank.img");
      s.send("\r");
    }
    test::RunResult r = s.finish();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    take_out(dir_ / "disk2.img");
  }
  for (const char *img : {"disk1.img", "disk2.img"}) test::fsck_image(dir_ / img);
  ASSERT_NE(test::mdir(dir_ / "disk1.img").find("BIG01"), std::string::npos);
  ASSERT_NE(test::mdir(dir_ / "disk2.img").find("BIG02"), std::string::npos);
  test::mcopy_out(dir_ / "disk1.img", "BIG01.ZIP", dir_ / "p1");
  EXPECT_FALSE(test::read_zip(dir_ / "p1").empty());
  std::remove((dir_ / "p1").c_str());

  // The second diskette made again with its piece in two fragments.
  const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
  const std::string d2 = dir_ / "disk2.img", frag = dir_ / "frag2.img";
  test::write_file(dir_ / "f1", test::pseudo_random(100000, 1));
  test::write_file(dir_ / "f2", test::pseudo_random(200000, 2));
  test::make_blank_image(frag, 1440);
  std::string out;
  ASSERT_EQ(test::shell(mt + "mcopy -n -i '" + d2 + "' ::BIG02.ZIP '" + (dir_ / "p2") + "' && " + mt + "mcopy -i '" +
                            frag + "' '" + (dir_ / "f1") + "' ::F1 && " + mt + "mcopy -i '" + frag + "' '" +
                            (dir_ / "f2") + "' ::F2 && " + mt + "mdel -i '" + frag + "' ::F1 && " + mt +
                            "mcopy -i '" + frag + "' '" + (dir_ / "p2") + "' ::BIG02.ZIP 2>&1",
                        &out),
            0)
      << out;
  out = test::mtools("mshowfat -i " + test::quote(frag) + " ::BIG02.ZIP");
  ASSERT_NE(out.find("> <"), std::string::npos) << "not fragmented: " << out;
  EXPECT_FALSE(test::read_zip(dir_ / "p2").empty());
  std::remove((dir_ / "BIG.ZIP").c_str());
  std::remove((dir_ / "p2").c_str());

  // The join: each diskette copied onto the drive at its prompt.
  test::Session s(test::melstor_bin(), options({"/A", "BIG"}));
  for (const std::string &img : {dir_ / "disk1.img", frag}) {
    ASSERT_TRUE(s.wait_for(JOIN_PROMPT)) << s.output();
    insert(img);
    s.send("\r");
  }
  ASSERT_TRUE(s.wait_for(JOIN_PROMPT)) << s.output();
  s.send("\x1b");                      // no further piece
  ASSERT_TRUE(s.wait_for(JOIN_PROMPT)) << s.output();
  s.send("\x1b");                      // no chopped file
  test::RunResult r = s.finish();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Soubor: A:\\BIG02.ZIP..+..OK"), std::string::npos) << r.out;
  expect_valid("BIG.ZIP");
  EXPECT_EQ(test::python_zip_list(dir_ / "BIG.ZIP"), want);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(JoinerLoopDevice, DriveHeldOpenByAnotherProgramGetsEveryLabelAndFileBeforeTheNextPrompt) {
  if (!set_up_device()) GTEST_SKIP() << loop_.why();
  if (!test::have_program("blockdev")) GTEST_SKIP() << "blockdev is not installed";
  // One piece, and a member longer than a diskette in a chopped file of
  // three segments: the first beside the piece.
  ASSERT_FALSE(test::random_zip(dir_ / "BIG.ZIP", {900000, 400000, 1800000}, 4).empty());
  const std::string want = test::python_zip_list(dir_ / "BIG.ZIP");
  ASSERT_FALSE(want.empty());
  const int holder = open(device_.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);

  const std::vector<std::string> disks = {dir_ / "disk1.img", dir_ / "disk2.img", dir_ / "disk3.img"};
  {
    test::Session s(test::dorvanek_bin(), options({"/TA:", "/R", "BIG.ZIP"}));
    ASSERT_TRUE(s.wait_for("): ")) << s.output();
    s.send("\r");
    // Exactly one prompt per diskette of the set: none refused as not
    // empty for what the one before left in the buffers.
    for (size_t k = 0; k < disks.size(); ++k) {
      ASSERT_TRUE(s.wait_for(SPLIT_PROMPT)) << s.output();
      swap_medium(dir_ / "blank.img", k > 0 ? disks[k - 1] : "");
      s.send("\r");
    }
    test::RunResult r = s.finish();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(test::count(r.out, SPLIT_PROMPT), int(disks.size())) << r.out;
    EXPECT_EQ(r.out.find("Disketa obsahuje"), std::string::npos) << r.out;
    swap_medium(dir_ / "blank.img", disks.back());
  }
  const std::vector<std::vector<std::string>> files = {{"BIG00.ZIP", "BIG01.ZIP"}, {"BIG00.ZIP"}, {"BIG00.ZIP"}};
  for (size_t k = 0; k < disks.size(); ++k) {
    SCOPED_TRACE(disks[k]);
    test::fsck_image(disks[k]);
    EXPECT_EQ(test::volume_label(disks[k]), "PKBACK# 00" + std::to_string(k + 1));
    EXPECT_EQ(test::mdir_names(disks[k]), files[k]);
  }
  std::remove((dir_ / "BIG.ZIP").c_str());

  // The join, the device still held: the piece, Esc, then the segments
  // (the first found beside the piece without a prompt).
  test::Session s(test::melstor_bin(), options({"/A", "BIG"}));
  ASSERT_TRUE(s.wait_for(JOIN_PROMPT)) << s.output();
  swap_medium(disks[0]);
  s.send("\r");
  ASSERT_TRUE(s.wait_for(JOIN_PROMPT)) << s.output();
  s.send("\x1b");
  for (size_t k = 1; k < disks.size(); ++k) {
    ASSERT_TRUE(s.wait_for(JOIN_PROMPT)) << s.output();
    swap_medium(disks[k]);
    s.send("\r");
  }
  test::RunResult r = s.finish();
  close(holder);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_valid("BIG.ZIP");
  EXPECT_EQ(test::python_zip_list(dir_ / "BIG.ZIP"), want);
  EXPECT_TRUE(work_files().empty());
}

}  // namespace
}  // namespace joiner_test
