// Every piece and every segment fits its diskette: archives whose local
// extra fields differ from the central ones, split for each diskette type
// (360 KB, 1.2 MB, 1.44 MB, 720 KB, 2.88 MB) to the hard disk and onto
// diskette images, and joined back whole.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Usable bytes (what the splitter fills), allocation unit and the free bytes
// of a blank diskette of each type.
struct DiskType {
  char letter;
  long capacity;
  long cluster;
  long blank;
};
constexpr DiskType DISK_TYPES[] = {{'X', 361984, 1024, 354 * 1024}, {'A', 1212928, 512, 2371 * 512},
                                   {'T', 1457664, 512, 2847 * 512}, {'F', 730112, 1024, 713 * 1024},
                                   {'E', 2931712, 1024, 2863 * 1024}};

// The free bytes mdir reports for an image ("1 234 bytes free").
long mdir_free(const std::string &image) {
  const std::string listing = test::mdir(image);
  const size_t end = listing.find(" bytes free");
  if (end == std::string::npos) return -1;
  size_t start = listing.rfind('\n', end);
  std::string digits;
  for (char c : listing.substr(start == std::string::npos ? 0 : start + 1, end))
    if (c >= '0' && c <= '9') digits += c;
  return digits.empty() ? -1 : std::stol(digits);
}

class JoinerFit : public JoinerTest {
 protected:
  test::RunResult split(const std::vector<std::string> &args, const std::string &keys,
                        const std::map<std::string, std::string> &env = {}) {
    test::shell("mkdir -p '" + dir_.path() + "/set'");
    return run_on_c(test::dorvanek_bin(), args, keys, env);
  }
  // Files of the scratch directory with their lengths.
  std::map<std::string, long> lengths() { return lengths_in(dir_.path()); }
  static std::map<std::string, long> lengths_in(const std::string &path) {
    std::map<std::string, long> out;
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && test::file_exists(path + "/" + name))
          out[name] = long(test::read_file(path + "/" + name).size());
      }
      closedir(d);
    }
    return out;
  }
  // Images set/disk01.img, set/disk02.img, ... that the splitter wrote.
  std::vector<std::string> images() {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "set/disk%02d.img", n);
      if (!test::file_exists(dir_ / name)) return out;
      out.push_back(dir_ / name);
    }
  }
  // Every image passes fsck.fat -n.
  void expect_images_clean() {
    for (const std::string &img : images()) test::fsck_image(img);
  }
  // melstor /A for the archive of stem `stem` (its source kept as
  // `source`), with the diskettes that hold its files in the drive one after
  // the other; the joined archive must hold every member of the source.
  void expect_joins_from_images(const std::string &stem, const std::string &source) {
    SCOPED_TRACE(stem);
    std::string list;
    int pieces = 0, segments = 0;
    for (const std::string &img : images()) {
      bool used = false;
      for (const std::string &n : test::mdir_names(img)) {
        if (n.size() != stem.size() + 6 || n.compare(0, stem.size(), stem) != 0 ||
            n.substr(n.size() - 4) != ".ZIP")
          continue;
        used = true;
        (n.compare(stem.size(), 2, "00") == 0 ? segments : pieces) += 1;
      }
      if (used) list += (list.empty() ? "" : ";") + img;
    }
    ASSERT_FALSE(list.empty());
    // An Enter for each piece diskette and Esc after the last piece; then an
    // Enter for each further diskette of the chopped file (its first segment
    // may lie on the last piece's diskette, which is read without asking).
    // Without pieces the first Enter finds the first segment.
    size_t disks = size_t(std::count(list.begin(), list.end(), ';') + 1);
    std::string keys = pieces ? std::string(size_t(pieces), '\r') + "\x1b" : "";
    if (segments > 0) keys += std::string(disks - size_t(pieces), '\r');
    dos_remove(stem + ".ZIP");
    test::RunResult r = melstor({"/A", stem}, keys, {{"DOS_DRIVE_A", list}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_joined_whole(source, stem + ".ZIP");
  }
  void dos_remove(const std::string &name) { test::shell("rm -f '" + (dir_ / name) + "'"); }
  void keep_source(const std::string &name, const std::string &as) {
    test::shell("cd '" + dir_.path() + "' && mv " + name + " " + as);
  }
  // The members of `joined` are those of `source` (Python's zipfile: name,
  // CRC and size), and the joined archive passes the readers.
  void expect_joined_whole(const std::string &source, const std::string &joined) {
    expect_valid(joined);
    std::string want = test::python_zip_list(dir_ / source);
    ASSERT_FALSE(want.empty());
    std::multiset<std::string> a, b;
    std::istringstream ws(want), gs(test::python_zip_list(dir_ / joined));
    for (std::string l; std::getline(ws, l);) a.insert(l);
    for (std::string l; std::getline(gs, l);) b.insert(l);
    EXPECT_EQ(a, b);
  }
};

// A well-formed extra field of `length` bytes (0, or 4 and more): one block
// of an unknown kind that every reader passes over.
std::string extra_field(size_t length, std::mt19937 &rng) {
  if (length < 4) return {};
  std::string e = "zz";
  e += char((length - 4) & 0xFF);
  e += char((length - 4) >> 8);
  for (size_t i = 4; i < length; ++i) e += char(rng() & 0xFF);
  return e;
}

// Members of random sizes whose local extra fields are longer, shorter or
// as long as the central ones: many small, a few large, one longer than a
// diskette.
std::vector<test::ZipMember> random_members(long capacity, std::mt19937 &rng) {
  auto below = [&](long n) { return long(rng() % uint32_t(n)); };
  std::vector<test::ZipMember> members;
  auto add = [&](long size) {
    test::ZipMember m;
    m.name = "dir" + std::to_string(below(3)) + "/member" + std::to_string(members.size()) + ".dat";
    m.data = test::pseudo_random(uint32_t(size), uint32_t(rng()));
    size_t central = below(3) == 0 ? 0 : size_t(4 + below(40));
    size_t local = below(3) == 0 ? central : below(4) == 0 ? 0 : size_t(4 + below(60));
    m.extra = extra_field(central, rng);
    m.local_extra = extra_field(local, rng);
    if (below(4) == 0) m.comment = "comment " + std::to_string(below(1000));
    members.push_back(m);
  };
  for (int i = 0; i < 60; ++i) add(below(capacity / 25));
  for (int i = 0; i < 3; ++i) add(capacity / 4 + below(capacity / 4));
  add(capacity + below(capacity / 2));
  std::shuffle(members.begin(), members.end(), rng);
  return members;
}

TEST_F(JoinerFit, RandomArchivesFitEveryDisketteTypeOnImagesAndTheHardDisk) {
  std::mt19937 rng(20261224);
  for (const DiskType &type : DISK_TYPES) {
    for (bool images_target : {false, true}) {
      const std::string stem = std::string("RND") + type.letter + (images_target ? "I" : "H");
      SCOPED_TRACE(stem);
      test::shell("rm -rf '" + dir_.path() + "'/* && mkdir -p '" + dir_.path() + "/set'");
      put(stem + ".ZIP", test::build_zip(random_members(type.capacity, rng), {"", "random set"}));
      const long fill = long(rng() % uint32_t(type.capacity / 3));
      std::vector<std::string> args = {std::string("/") + type.letter + (images_target ? "A:" : ""), "/R",
                                       stem};
      std::map<std::string, std::string> env;
      if (images_target) env["DOS_DRIVE_A"] = dir_ / "set/disk##.img";
      test::RunResult s = split(args, std::to_string(fill) + std::string(20, '\r'), env);
      ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
      ASSERT_NE(s.out.find("ZIP-soubor " + stem + " zpracovan."), std::string::npos) << s.out;
      const long first_fill = (fill + type.cluster - 1) / type.cluster * type.cluster;
      // Every piece and segment, where it lies: the hard disk or the images.
      // Each piece is read by the independent readers.
      auto is_piece = [&](const std::string &name) {
        return name.size() == stem.size() + 6 && name.compare(0, stem.size(), stem) == 0 &&
               name.compare(stem.size(), 2, "00") != 0 && name.substr(name.size() - 4) == ".ZIP";
      };
      std::map<std::string, long> sizes;
      if (images_target) {
        expect_images_clean();
        for (const std::string &img : images()) {
          test::TempDir out;
          test::mtools("mcopy -n -i " + test::quote(img) + " '::*' " + test::quote(out.path() + "/"));
          // The image is one of the type: what its files take in whole
          // clusters and the free room mdir reports make up a blank one's.
          long taken = 0;
          for (auto &[name, length] : lengths_in(out.path())) {
            sizes[img + ":" + name] = length;
            taken += (length + type.cluster - 1) / type.cluster * type.cluster;
            if (is_piece(name)) test::read_zip(out / name);
          }
          EXPECT_EQ(taken + mdir_free(img), type.blank) << img;
        }
      } else {
        for (auto &[name, length] : lengths())
          if (name.compare(0, stem.size(), stem) == 0 && name != stem + ".ZIP") {
            sizes[name] = length;
            if (is_piece(name)) test::read_zip(dir_ / name);
          }
      }
      ASSERT_FALSE(sizes.empty());
      for (auto &[name, length] : sizes) {
        EXPECT_LE(length, type.capacity) << name;
        if (name.find(stem + "01.ZIP") != std::string::npos) {
          EXPECT_LE(length + first_fill, type.capacity) << name;
        }
      }
      keep_source(stem + ".ZIP", "source.zip");
      if (images_target) {
        expect_joins_from_images(stem, "source.zip");
      } else {
        test::RunResult r = melstor({stem});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        expect_joined_whole("source.zip", stem + ".ZIP");
      }
    }
  }
}

// The kernel headers zipped by Info-ZIP (the case that overflowed a 1.44 MB
// diskette), split onto images.
TEST_F(JoinerFit, KernelHeadersZippedByInfoZipFitHighDensityDiskettes) {
  if (!test::file_exists("/usr/include/linux/types.h"))
    GTEST_SKIP() << "no kernel headers in /usr/include to zip";
  std::string out;
  ASSERT_EQ(test::shell("cd /usr/include && zip -qr '" + (dir_ / "INC.ZIP") + "' linux asm-generic", &out), 0)
      << out;
  test::RunResult s = split({"/TA:", "INC"}, std::string(12, '\r'), {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  expect_images_clean();
  ASSERT_GE(images().size(), 2u) << s.out;
  keep_source("INC.ZIP", "source.zip");
  expect_joins_from_images("INC", "source.zip");
}

TEST_F(JoinerFit, InfoZipArchiveOfSmallFilesGivesPiecesThatFit) {
  // Info-ZIP writes a longer extended-timestamp field into the local header
  // than into the central one: four bytes more per member.
  test::shell("mkdir -p '" + dir_.path() + "/src'");
  for (int i = 0; i < 2000; ++i)
    test::write_file(dir_ / ("src/f" + std::to_string(i) + ".txt"), test::pseudo_random(150, uint32_t(i)));
  std::string out;
  ASSERT_EQ(test::shell("cd '" + dir_.path() + "/src' && zip -q -0 -r ../SMALL.ZIP .", &out), 0) << out;
  test::RunResult s = split({"/X", "SMALL.ZIP"}, "\r");
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  std::map<std::string, long> files = lengths();
  ASSERT_TRUE(files.count("SMALL02.ZIP")) << s.out;
  for (const char *piece : {"SMALL01.ZIP", "SMALL02.ZIP"}) EXPECT_LE(files[piece], 361984) << piece;
  test::shell("cd '" + dir_.path() + "' && mv SMALL.ZIP source.zip");
  test::RunResult r = melstor({"SMALL"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_joined_whole("source.zip", "SMALL.ZIP");
}

TEST_F(JoinerFit, SmallArchivesAndAChoppedFileShareADoubleDensityDiskette) {
  // A and B are copied whole onto the first diskette, one cluster each;
  // C's chopped file fills the rest of it and goes on to a second one.
  put("A.ZIP", test::build_zip(test::members_of_sizes({250}, "A")));
  put("B.ZIP", test::build_zip(test::members_of_sizes({250}, "B")));
  put("C.ZIP", test::build_zip(test::members_of_sizes({500000}, "C"), {"", "c"}));
  const std::string a = get("A.ZIP"), b = get("B.ZIP");
  test::RunResult s = split({"/XA:", "/R", "A", "B", "C"}, std::string(12, '\r'),
                            {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("ZIP-soubor C zpracovan.\nProgram ukoncen - Q.\n"), std::string::npos) << s.out;
  expect_images_clean();
  ASSERT_EQ(images().size(), 2u);
  test::shell("mkdir -p '" + dir_.path() + "/got'");
  test::mtools("mcopy -n -i " + test::quote(dir_ / "set/disk01.img") + " ::A.ZIP ::B.ZIP " +
               test::quote(dir_ / "got/"));
  EXPECT_EQ(get("got/A.ZIP"), a);
  EXPECT_EQ(get("got/B.ZIP"), b);
  keep_source("C.ZIP", "c_source.zip");
  expect_joins_from_images("C", "c_source.zip");
}

TEST_F(JoinerFit, SecondChoppedFileStartsOnAFreshDiskette) {
  // BIG's chopped file ends on diskette 2, which OTHER's piece shares; its
  // chopped file must not go there too (that diskette is BIG's PKBACK# 002),
  // also when an archive between the two was copied whole onto it.
  struct Case {
    const char *what;
    std::vector<std::string> archives;
  } cases[] = {
      {"one after the other", {"BIG", "OTHER"}},
      {"an archive copied whole between them", {"BIG", "MID", "OTHER"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "/set'");
    put("BIG.ZIP", test::build_zip(test::members_of_sizes({100000, 500000}, "B")));
    put("MID.ZIP", test::build_zip(test::members_of_sizes({20000}, "M")));
    put("OTHER.ZIP", test::build_zip(test::members_of_sizes({50000, 400000}, "O")));
    std::vector<std::string> args = {"/XA:", "/R"};
    args.insert(args.end(), c.archives.begin(), c.archives.end());
    test::RunResult s = split(args, std::string(12, '\r'), {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    expect_images_clean();
    std::vector<std::string> labels;
    for (const std::string &img : images()) labels.push_back(test::mlabel(img));
    ASSERT_EQ(labels.size(), 4u) << s.out;
    for (size_t i = 0; i < labels.size(); ++i) {
      SCOPED_TRACE(i);
      const char *want[] = {"PKBACK# 001", "PKBACK# 002", "PKBACK# 001", "PKBACK# 002"};
      EXPECT_NE(labels[i].find(want[i]), std::string::npos) << labels[i];
    }
    std::vector<std::string> two = test::mdir_names(images()[1]);
    EXPECT_NE(std::find(two.begin(), two.end(), "OTHER01.ZIP"), two.end());
    EXPECT_EQ(std::find(two.begin(), two.end(), "OTHER00.ZIP"), two.end());
    EXPECT_EQ(std::find(two.begin(), two.end(), "MID.ZIP") != two.end(), c.archives.size() == 3);
    keep_source("BIG.ZIP", "big_source.zip");
    keep_source("OTHER.ZIP", "other_source.zip");
    expect_joins_from_images("BIG", "big_source.zip");
    expect_joins_from_images("OTHER", "other_source.zip");
  }
}

TEST_F(JoinerFit, DisketteWithLessRoomIsReplacedBeforeAnythingIsWritten) {
  // Two diskettes formatted with 720 KB in the set of 1.44 MB ones: the
  // piece and the segment meant for them go onto the next diskette instead.
  test::shell("mkdir -p '" + dir_.path() + "/set'");
  std::string out;
  for (const char *small : {"small1.img", "small2.img"})
    ASSERT_EQ(test::shell("mkfs.fat -C '" + (dir_ / "set/") + small + "' 720 >/dev/null", &out), 0) << out;
  for (const char *big : {"big1.img", "big2.img"}) test::make_blank_image(dir_ / "set/" + big, 1440);
  const std::string list = (dir_ / "set/small1.img;") + (dir_ / "set/big1.img;") + (dir_ / "set/small2.img;") +
                           (dir_ / "set/big2.img");
  put("BIG.ZIP", test::build_zip(test::members_of_sizes({900000, 2000000}), {"", "big"}));
  test::RunResult s = split({"/TA:", "/R", "BIG"}, "\r\r\r\r\r", {{"DOS_DRIVE_A", list}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_EQ(test::count(s.out, "Na diskete v A: je volno jen 730 112 B, soubor A:\\BIG"), 2) << s.out;
  for (const char *img : {"small1.img", "small2.img", "big1.img", "big2.img"}) test::fsck_image(dir_ / "set/" + img);
  for (const char *small : {"small1.img", "small2.img"}) {
    EXPECT_TRUE(test::mdir_names(dir_ / "set/" + small).empty()) << small;
    EXPECT_EQ(test::mlabel(dir_ / "set/" + small).find("PKBACK"), std::string::npos) << small;
  }
  EXPECT_NE(test::mlabel(dir_ / "set/big1.img").find("PKBACK# 001"), std::string::npos);
  EXPECT_NE(test::mlabel(dir_ / "set/big2.img").find("PKBACK# 002"), std::string::npos);
  keep_source("BIG.ZIP", "source.zip");
  test::RunResult r = melstor({"/A", "BIG"}, "\r\x1b\r",
                              {{"DOS_DRIVE_A", (dir_ / "set/big1.img;") + (dir_ / "set/big2.img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_joined_whole("source.zip", "BIG.ZIP");
}

}  // namespace
}  // namespace joiner_test
