// Read-back of the diskettes the splitter writes: the real dorvanek over
// diskette images damaged right after a COPY, and over loop devices whose
// buffers must be dropped before the read-back sees what the medium holds.
// A faulty diskette is replaced, the set keeps its piece numbers and PKBACK#
// labels without a gap, and it joins whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "dos/host.h"
#include "tests/splitter/engine_support.h"
#include "tests/support/loop_device.h"

namespace engine_test {
namespace {

std::multiset<std::string> sorted_lines(const std::string &text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// A stand-in interpreter: runs doscmd, and after the `nth` COPY onto
// A:\<name> damages that file's first cluster on the medium (the image in
// the drive, or CORRUPT_IMAGE) as a weak sector would; with CORRUPT_LABEL
// "root" or "boot" it damages the volume label's copy there instead.
const char *const DAMAGING_COMSPEC = R"(#!/usr/bin/env python3
import os, struct, subprocess, sys
rc = subprocess.call([os.environ['REAL_COMSPEC']] + sys.argv[1:])
line = sys.argv[2] if len(sys.argv) > 2 else ''
name = os.environ['CORRUPT_NAME']
state = os.environ['CORRUPT_STATE']
if rc == 0 and line.lower().startswith('copy') and line.upper().endswith(':\\' + name):
    n = int(open(state).read()) + 1 if os.path.exists(state) else 1
    open(state, 'w').write(str(n))
    if n == int(os.environ['CORRUPT_NTH']):
        image = os.environ.get('CORRUPT_IMAGE') or os.environ['DOS_DRIVE_A']
        base, ext = name.split('.')
        entry = (base.ljust(8) + ext.ljust(3)).encode()
        label = os.environ.get('CORRUPT_LABEL', '')
        with open(image, 'r+b') as f:
            boot = f.read(512)
            spc, reserved, fats, roots = boot[13], struct.unpack_from('<H', boot, 14)[0], boot[16], struct.unpack_from('<H', boot, 17)[0]
            root = (reserved + fats * struct.unpack_from('<H', boot, 22)[0]) * 512
            if label == 'boot':
                f.seek(43 + 10)
                f.write(b'X')
            f.seek(root)
            d = f.read(roots * 32)
            for i in range(0, len(d), 32):
                if label == 'root' and d[i] not in (0, 0xE5) and d[i + 11] & 0x08:
                    f.seek(root + i + 10)
                    f.write(b'X')
                if not label and d[i:i + 11] == entry:
                    cluster = struct.unpack_from('<H', d, i + 26)[0]
                    at = root + roots * 32 + (cluster - 2) * spc * 512 + 100
                    f.seek(at)
                    b = f.read(1)
                    f.seek(at)
                    f.write(bytes([b[0] ^ 0xFF]))
sys.exit(rc)
)";

class ReadBackRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::shell("mkdir -p '" + dir_.path() + "/set'"), 0);
    test::write_file(dir_ / "damage.py", DAMAGING_COMSPEC);
    chmod((dir_ / "damage.py").c_str(), 0755);
  }
  std::string image(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "set/disk%.2d.img", n);
    return dir_ / name;
  }
  // dorvanek with A: = `drive_a`, its `nth` COPY onto A:\`name` damaged.
  test::RunResult split(const std::vector<std::string> &args, const std::string &keys, const std::string &drive_a,
                        const std::string &name, int nth, const std::string &damaged_image = "",
                        const std::string &label = "") {
    test::RunOptions o;
    o.args = args;
    o.keys = keys;
    o.cwd = dir_.path();
    o.env = {{"DOS_DRIVE_A", drive_a},
             {"COMSPEC", dir_ / "damage.py"},
             {"REAL_COMSPEC", test::doscmd_bin()},
             {"CORRUPT_NAME", name},
             {"CORRUPT_NTH", std::to_string(nth)},
             {"CORRUPT_STATE", dir_ / "copies"},
             {"CORRUPT_IMAGE", damaged_image},
             {"CORRUPT_LABEL", label}};
    return test::run(test::dorvanek_bin(), o);
  }
  // melstor /A over the diskettes `images` (a changer list); the joined
  // archive holds every member of the source once.
  void expect_joins_whole(const std::vector<std::string> &images, const std::string &keys) {
    std::string list;
    for (const std::string &i : images) list += (list.empty() ? "" : ";") + i;
    test::RunOptions o;
    o.args = {"/A", "BIG"};
    o.keys = keys;
    o.cwd = dir_.path();
    o.env = {{"DOS_DRIVE_A", list}};
    test::RunResult r = test::run(test::melstor_bin(), o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(sorted_lines(test::read_zip(dir_ / "BIG.ZIP")),
              sorted_lines(test::python_zip_list(dir_ / "source.zip")));
  }
  test::TempDir dir_;
};

const char *const PROMPT =
    "Zalozte PRAZDNOU disketu do A:, stisknete Enter.\n"
    "Neni-li disketa k dispozici, stisknete C (konec): \n";

// An image holds exactly the files `names` (mdir's 8.3 stems) of the set.
void expect_holds(const std::string &image, const std::vector<std::string> &names) {
  const std::string listing = test::mdir(image);
  test::fsck_image(image);
  EXPECT_EQ(test::count(listing, "BIG0"), int(names.size())) << listing;
  for (const std::string &n : names) EXPECT_NE(listing.find(n + "    ZIP"), std::string::npos) << listing;
}

// The typical run (two pieces and a chopped file of two segments on three
// 1.44 MB diskettes) with one diskette that does not give back what it
// took: it is replaced, and the set stays whole.
TEST_F(ReadBackRun, FaultyDisketteReplacedAndTheSetStaysWhole) {
  struct Case {
    const char *what;
    const char *name;       // file damaged on the diskette
    int nth;                // at its n-th COPY
    const char *disk_name;  // the faulty diskette in the message
    // Per image: the files and the label it holds afterwards.
    std::vector<std::pair<std::vector<std::string>, std::string>> images;
    const char *join_keys;  // melstor's keys for the good images
  } cases[] = {
      {"first piece", "BIG01.ZIP", 1, "c. 1",
       {{{}, ""}, {{"BIG01"}, ""}, {{"BIG02", "BIG00"}, "PKBACK# 001"}, {{"BIG00"}, "PKBACK# 002"}},
       "\r\r\x1b\r"},
      {"first segment, beside the last piece", "BIG00.ZIP", 1, "PKBACK# 001",
       {{{"BIG01"}, ""}, {{"BIG02"}, ""}, {{"BIG00"}, "PKBACK# 001"}, {{"BIG00"}, "PKBACK# 002"}},
       "\r\r\r\r"},
      {"second segment, on a labelled diskette", "BIG00.ZIP", 2, "PKBACK# 002",
       {{{"BIG01"}, ""}, {{"BIG02", "BIG00"}, "PKBACK# 001"}, {{}, "NO NAME"}, {{"BIG00"}, "PKBACK# 002"}},
       "\r\r\x1b\r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/set/* '" + dir_.path() + "'/*.ZIP '" + dir_.path() + "'/copies");
    test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({600000, 2000000, 500000, 400000})));
    test::RunResult r = split({"/TA:", "BIG.ZIP"}, "\rr\r\r\r\r", dir_ / "set/disk##.img", c.name, c.nth);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string damaged = std::string("A:\\") + c.name;
    EXPECT_NE(r.out.find("Kontrola zapisu: " + damaged + " na diskete " + c.disk_name +
                         " se lisi od zapsaneho!\nDisketa " + c.disk_name + " je vadna; znovu zapisu na jinou: " +
                         damaged + "\n" + PROMPT),
              std::string::npos)
        << r.out;
    EXPECT_EQ(test::count(r.out, "Kontrola zapisu"), 1) << r.out;
    EXPECT_NE(r.out.find("ZIP-soubor BIG zpracovan.\n"), std::string::npos) << r.out;
    std::vector<std::string> good;
    for (size_t n = 0; n < c.images.size(); ++n) {
      SCOPED_TRACE(n + 1);
      expect_holds(image(int(n + 1)), c.images[n].first);
      EXPECT_EQ(test::volume_label(image(int(n + 1))), c.images[n].second);
      if (!c.images[n].first.empty()) good.push_back(image(int(n + 1)));
    }
    EXPECT_FALSE(test::file_exists(image(int(c.images.size() + 1))));
    test::shell("cd '" + dir_.path() + "' && mv BIG.ZIP source.zip");
    expect_joins_whole(good, c.join_keys);
    test::shell("rm -f '" + dir_.path() + "'/BIG.ZIP '" + dir_.path() + "'/source.zip");
  }
}

// A label that does not come back from the medium as it was written, in
// the root directory or in the boot sector: the diskette is faulty, loses
// the segment and its label, and the segment goes onto the next diskette
// with the same label.
TEST_F(ReadBackRun, LabelThatDoesNotReadBackMakesTheDisketteFaulty) {
  for (const char *copy : {"root", "boot"}) {
    SCOPED_TRACE(copy);
    test::shell("rm -rf '" + dir_.path() + "'/set/* '" + dir_.path() + "'/*.ZIP '" + dir_.path() + "'/copies");
    test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({600000, 2000000, 500000, 400000})));
    test::RunResult r = split({"/TA:", "BIG.ZIP"}, "\rr\r\r\r\r", dir_ / "set/disk##.img", "BIG00.ZIP", 2, "", copy);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Kontrola zapisu: jmenovka diskety PKBACK# 002 se lisi od zapsane!\n"
                         "Disketa PKBACK# 002 je vadna; znovu zapisu na jinou: A:\\BIG00.ZIP\n" +
                         std::string(PROMPT)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(test::count(r.out, "Kontrola zapisu"), 1) << r.out;
    const std::vector<std::pair<std::vector<std::string>, std::string>> images = {
        {{"BIG01"}, ""}, {{"BIG02", "BIG00"}, "PKBACK# 001"}, {{}, "NO NAME"}, {{"BIG00"}, "PKBACK# 002"}};
    for (size_t n = 0; n < images.size(); ++n) {
      SCOPED_TRACE(n + 1);
      expect_holds(image(int(n + 1)), images[n].first);
      EXPECT_EQ(test::volume_label(image(int(n + 1))), images[n].second);
    }
    EXPECT_FALSE(test::file_exists(image(int(images.size() + 1))));
    test::shell("cd '" + dir_.path() + "' && mv BIG.ZIP source.zip");
    expect_joins_whole({image(1), image(2), image(4)}, "\r\r\x1b\r");
    test::shell("rm -f '" + dir_.path() + "'/BIG.ZIP '" + dir_.path() + "'/source.zip");
  }
}

// C at the prompt for the replacement gives up as at any diskette prompt:
// nothing of the faulty copy stays on the diskette, no temporary file in
// the current directory.
TEST_F(ReadBackRun, GivingUpInsteadOfAReplacement) {
  test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({600000, 900000, 500000})));
  test::RunResult r = split({"/TA:", "BIG.ZIP"}, "\r\rc", dir_ / "set/disk##.img", "BIG01.ZIP", 1);
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Disketa c. 1 je vadna; znovu zapisu na jinou: A:\\BIG01.ZIP\n"
                       "Zalozte PRAZDNOU disketu do A:, stisknete Enter.\n"
                       "Neni-li disketa k dispozici, stisknete C (konec): c\nProgram ukoncen - C.\n"),
            std::string::npos)
      << r.out;
  expect_holds(image(1), {});
  EXPECT_FALSE(test::file_exists(image(2)));
  std::string left;
  test::shell("cd '" + dir_.path() + "' && ls | grep -v -e '^BIG.ZIP$' -e '^set$' -e '^damage.py$' -e '^copies$'", &left);
  EXPECT_EQ(left, "");
}

// Loop devices stand in for floppy drives. The damage is done to the image
// file behind the first device, beneath the device's buffers, which still
// hold the piece as it was written and stay alive while the device is open:
// only a read-back that drops them sees the medium.
TEST_F(ReadBackRun, LoopDeviceReadBackDropsTheDeviceBuffers) {
  for (int n = 1; n <= 3; ++n) test::make_blank_image(image(n), 360);
  test::LoopDevices loops;
  if (!loops.attach({image(1), image(2), image(3)})) GTEST_SKIP() << loops.why();
  std::vector<int> held;
  for (const std::string &d : loops.devices()) held.push_back(::open(d.c_str(), O_RDONLY));
  test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({300000, 200000})));
  test::RunResult r = split({"/XA:", "BIG.ZIP"}, "\r\r\r\r", loops.changer(), "BIG01.ZIP", 1, image(1));
  for (int fd : held) ::close(fd);
  loops.detach();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Kontrola zapisu: A:\\BIG01.ZIP na diskete c. 1 se lisi od zapsaneho!\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(test::count(r.out, "Kontrola zapisu"), 1) << r.out;
  expect_holds(image(1), {});
  expect_holds(image(2), {"BIG01"});
  expect_holds(image(3), {"BIG02"});
  test::shell("cd '" + dir_.path() + "' && mv BIG.ZIP source.zip");
  expect_joins_whole({image(2), image(3)}, "\r\r\x1b\x1b");
}

}  // namespace
}  // namespace engine_test
