// The diskette label reader on raw root directories of blank images.
#include <stdlib.h>

#include <algorithm>

#include "dos/host.h"
#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"

namespace joiner_test {
namespace {

// Raw root directory entries on a blank 1.44 MB image.
class JoinerLabel : public JoinerRoutines {
 protected:
  static constexpr size_t ROOT = 19 * 512;   // 1 reserved sector, 2 FATs of 9
  std::string entry(const std::string &name11, unsigned char attr) {
    std::string e = name11.substr(0, 11);
    e.resize(11, ' ');
    e += char(attr);
    e.resize(32, '\0');
    e[26] = 0;
    return e;
  }
  int read(char *label) {
    setenv("DOS_DRIVE_A", image_.c_str(), 1);
    dos::host::reset();
    return joiner::read_volume_label(label, 0);
  }
  std::string image_ = dir_ / "disk.img";
};

TEST_F(JoinerLabel, LabelsInTheRootDirectory) {
  const std::string file = entry("FILE    TXT", 0x20);
  struct Case {
    const char *what;
    const char *mkfs_label;     // label given to mkfs.fat, "" for none
    std::vector<std::string> root;   // entries written from the first one on
    const char *label;
  } cases[] = {
      {"no label", "", {}, ""},
      {"label made by mkfs.fat", "PKBACK# 001", {}, "PKBACK# 001"},
      {"label with the archive bit", "", {entry("PKBACK# 002", 0x28)}, "PKBACK# 002"},
      {"deleted label passed over", "", {entry("\xE5KBACK# 001", 0x08), file, entry("PKBACK# 003", 0x08)},
       "PKBACK# 003"},
      {"label in the second sector", "", std::vector<std::string>(16, file), "PKBACK# 004"},
      {"full root without a label", "", std::vector<std::string>(224, file), ""},
      {"label with trailing blanks", "", {entry("DATA", 0x08)}, "DATA       "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::make_blank_image(image_, 1440, c.mkfs_label);
    std::vector<std::string> root = c.root;
    if (std::string(c.what) == "label in the second sector") root.push_back(entry("PKBACK# 004", 0x28));
    std::string img = test::read_file(image_);
    for (size_t i = 0; i < root.size(); ++i) img.replace(ROOT + 32 * i, 32, root[i]);
    // Behind a full root directory lies the data area: a label there is not
    // the diskette's.
    if (root.size() == 224) img.replace(ROOT + 32 * 224, 32, entry("PKBACK# 009", 0x08));
    test::write_file(image_, img);
    char label[12] = "unchanged";
    EXPECT_EQ(read(label), 0);
    EXPECT_STREQ(label, c.label);
  }
}

TEST_F(JoinerLabel, EmptyDriveIsReported) {
  image_ = dir_ / "none##.img";
  char label[12] = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(label), 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Chyba: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_STREQ(label, "unchanged");
}

}  // namespace
}  // namespace joiner_test
