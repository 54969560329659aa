// The splitter's work files: they never touch a file they did not create
// (the source under any name, files of the user beside it), and every way
// out of a run removes them, with only /D keeping the work list.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/faults/faults_support.h"
#include "tests/support/test_hooks.h"

namespace faults {
namespace {

// A piece or chopped-file segment of the stem: S01.ZIP, S00.ZIP, S00.Z01...
bool is_piece_of(const std::string &stem, const std::string &name) {
  if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
  return std::isdigit((unsigned char)name[stem.size()]) && std::isdigit((unsigned char)name[stem.size() + 1]) &&
         (name.compare(stem.size() + 2, 4, ".ZIP") == 0 || name.compare(stem.size() + 2, 2, ".Z") == 0);
}

TEST(FaultsWorkFiles, SourceAndUserFilesUnderTheWorkListNamesStayUntouched) {
  struct Case {
    const char *what;
    std::string source;                 // the archive named on the command line
    std::vector<std::string> user;      // files of the user beside it
    bool keep;                          // /D
    std::string kept_as;                // where /D leaves the work list: a name, or "" for unique
  } cases[] = {
      {"source NAME.PRC", "PHOTOS.PRC", {}, false, ""},
      {"source NAME.PRB", "PHOTOS.PRB", {}, false, ""},
      {"user files beside NAME.ZIP", "PHOTOS.ZIP", {"PHOTOS.PRC", "PHOTOS.PRB"}, false, ""},
      {"source NAME.PRC, /D", "PHOTOS.PRC", {}, true, ""},
      {"source NAME.PRB, /D", "PHOTOS.PRB", {}, true, "PHOTOS.prc"},
      {"user files beside NAME.ZIP, /D", "PHOTOS.ZIP", {"PHOTOS.PRC", "PHOTOS.PRB"}, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::write_file(dir / c.source, four_members());
    for (const std::string &u : c.user) test::write_file(dir / u, "a file of the user: " + u + "\r\n");
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    auto before = listing(dir.path());
    std::vector<std::string> args = {"/TC:", "/V", "/Z0", c.source};
    if (c.keep) args.insert(args.begin(), "/D");
    test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), args);
    expect_sound(r);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    auto after = listing(dir.path());
    for (auto &[name, crc] : before) EXPECT_EQ(after[name], crc) << name;
    std::vector<std::string> extra;
    for (const std::string &name : added(before, after)) {
      if (is_piece_of("PHOTOS", name)) {
        test::read_zip(dir / name);
      } else {
        extra.push_back(name);
      }
    }
    EXPECT_EQ(count(r.out, "ZIP-soubor PHOTOS zpracovan."), 1) << r.out;
    if (!c.keep) {
      EXPECT_TRUE(extra.empty()) << extra[0] << "\n" << r.out;
    } else {
      ASSERT_EQ(extra.size(), 1u) << r.out;
      if (!c.kept_as.empty()) {
        EXPECT_EQ(extra[0], c.kept_as);
      } else {
        EXPECT_EQ(extra[0].compare(0, 2, "@P"), 0) << extra[0];
        EXPECT_NE(r.out.find("Pracovni seznam zustava v souboru " + extra[0] +
                             " (soubor PHOTOS.prc nelze pouzit).\n"),
                  std::string::npos)
            << r.out;
      }
      // The kept list holds every member with its diskette.
      EXPECT_EQ(count(test::read_file(dir / extra[0]), "\r\n"), 4);
    }
  }
}

// Each result of the engine, and the ways out of the over-long question:
// the sources stay as they were, and nothing is left but whole pieces.
TEST(FaultsWorkFiles, EveryWayOutRemovesTheWorkFiles) {
  const std::string long_member = test::build_zip({member("A.DAT", 30000, 1), member("L.DAT", 200000, 2)});
  struct Case {
    const char *what;
    std::string source;
    std::string zip;
    std::vector<std::string> args;
    std::string keys;
    int exit_code;
    std::map<std::string, std::string> env;
    std::string link = "";  // a symbolic link to the source under this name
  } cases[] = {
      {"pieces written", "X.ZIP", four_members(), {"/TC:", "/V", "/Z0"}, "", 0, {}},
      {"need not divide", "X.ZIP", test::build_zip({member("A.DAT", 100, 1)}), {"/TC:", "/V", "/Z0"}, "", 0, {}},
      {"no ZIP", "X.ZIP", std::string(3000, 'x'), {"/TC:", "/V", "/Z0"}, "", 6, {}},
      {"piece name clash", "XXXXXX01.ZIP", four_members(), {"/TC:", "/V", "/Z0"}, "", 8, {}},
      {"chopped file name clash", "BIGFIL00.ZIP", long_member, {"/TC:", "/V", "/Z0", "/R"}, "", 8, {}},
      {"SORT cannot run", "X.ZIP", four_members(), {"/TC:", "/V", "/Z0"}, "", 8,
       {{"COMSPEC", "C:\\NOSUCH\\COMMAND.COM"}}},
      {"more than 99 pieces", "X.ZIP",
       test::build_zip(test::members_of_sizes(std::vector<uint32_t>(100, 100000))), {"/TC:", "/V", "/Z0"}, "", 8,
       {}},
      {"over-long member, c", "X.ZIP", long_member, {"/TC:", "/Z0"}, "c", 4, {}},
      {"over-long member, q", "X.ZIP", long_member, {"/TC:", "/Z0"}, "q", 0, {}},
      {"gave up at the diskette prompt", "X.ZIP", four_members(), {"/TA:", "/V", "/Z0"}, "c", 4, {}},
      // DOS 5: COPY replaces an existing file without asking.
      {"piece name is a link to the source", "X.ZIP", four_members(), {"/TC:", "/V", "/Z0"}, "", 8,
       {{"DOS_VERSION", "5.0"}}, "X01.ZIP"},
      {"segment name is the source's", "BIGFIL00.Z01", long_member, {"/TC:", "/V", "/Z0", "/R"}, "", 8,
       {{"DOS_VERSION", "5.0"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, images;
    test::write_file(dir / c.source, c.zip);
    if (!c.link.empty()) {
      ASSERT_EQ(symlink(c.source.c_str(), (dir / c.link).c_str()), 0);
    }
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    std::map<std::string, std::string> env = c.env;
    env["DOS_DRIVE_A"] = images / "disk##.img";
    auto before = listing(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back(c.source);
    test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), args, c.keys, env);
    expect_sound(r);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    auto after = listing(dir.path());
    for (auto &[name, crc] : before) EXPECT_EQ(after[name], crc) << name;
    const std::string stem = c.source.substr(0, std::min<size_t>(6, c.source.find('.')));
    for (const std::string &name : added(before, after)) {
      EXPECT_TRUE(is_piece_of(stem, name)) << name << "\n" << r.out;
      if (name.find("00.") == std::string::npos) test::read_zip(dir / name);
    }
  }
}

// Free bytes of an image as mdir reports them ("145 408 bytes free").
long image_free(const std::string &image) {
  const std::string out = test::mtools("mdir -i " + test::quote(image) + " ::");
  size_t end = out.find(" bytes free");
  if (end == std::string::npos) return -1;
  size_t begin = out.rfind('\n', end);
  std::string digits;
  for (size_t i = begin == std::string::npos ? 0 : begin; i < end; ++i)
    if (std::isdigit((unsigned char)out[i])) digits += out[i];
  return digits.empty() ? -1 : std::stol(digits);
}

// The current directory on a diskette image without a free byte: the work
// list cannot be written (the engine's file error), and nothing is left on
// the image but what was there.
TEST(FaultsWorkFiles, WorkListOnAFullDiskIsRemovedToo) {
  test::TempDir dir, images;
  const std::string image = images / "d.img";
  std::string out;
  ASSERT_EQ(test::shell("mkfs.fat -C '" + image + "' 160 >/dev/null", &out), 0) << out;
  const long free = image_free(image);
  ASSERT_GT(free, 0);
  test::write_file(images / "FILLER", std::string(size_t(free), 'f'));
  test::mcopy_in(image, images / "FILLER");
  ASSERT_EQ(image_free(image), 0);
  test::write_file(dir / "X.ZIP", four_members());
  auto before = listing(dir.path());
  test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), {"/T", "/V", "/Z0", "C:\\X.ZIP"}, "",
                               {{"DOS_DRIVE_D", image}, {"DOS_CWD", "D:\\"}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_EQ(count(r.out, "Nedostatek mista pro pracovni soubory!\n"), 1) << r.out;
  EXPECT_EQ(listing(dir.path()), before);
  test::fsck_image(image);
  EXPECT_EQ(test::mdir_names(image), std::vector<std::string>{"FILLER"});
}

// The interpreter refuses every COPY to the diskette of a segment or a
// chop-mode part: that is a failure of the resource (exit status 8 and the
// no-room message), not the user giving up.
TEST(FaultsWorkFiles, FailedSegmentCopyIsAFailureNotAGiveUp) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *refused;   // destination whose COPY fails
    std::vector<std::string> left_on_images;
  } cases[] = {
      {"chopped-file segment", {"/TA:", "/V", "/Z0", "/R"}, "A:\\X00.ZIP", {"X01.ZIP"}},
      {"chop-mode part", {"/TA:", "/V", "/Z0", "/C"}, "A:\\X.Z01", {"X.Z00"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, images, bin;
    const std::string zip = test::build_zip({member("A.DAT", 30000, 1), member("L.DAT", 200000, 2)});
    test::write_file(dir / "X.ZIP", zip);
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    const std::string wrapper = bin / "command.sh";
    test::write_file(wrapper, std::string("#!/bin/sh\ncase \"$*\" in *'") + c.refused +
                                  "'*) exit 1;; esac\nexec '" + test::doscmd_bin() + "' \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    auto before = listing(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back("X.ZIP");
    test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), args, std::string(6, '\r'),
                                 {{"DOS_DRIVE_A", images / "disk##.img"}, {"COMSPEC", wrapper}});
    expect_sound(r);
    EXPECT_EQ(r.exit_code, 8) << r.out;
    EXPECT_EQ(count(r.out, std::string("Cilovy soubor ") + c.refused + " nelze vytvorit!\n"), 1) << r.out;
    EXPECT_EQ(count(r.out, "\nNedostatek mista na disku/diskete !\n"), 1) << r.out;
    EXPECT_EQ(count(r.out, "Program ukoncen"), 0) << r.out;
    EXPECT_EQ(listing(dir.path()), before);
    // The diskettes stay consistent and hold whole pieces only: nothing of
    // the refused copy.
    std::vector<std::string> on_images;
    for (int n = 1; test::file_exists(images / ("disk0" + std::to_string(n) + ".img")); ++n) {
      const std::string image = images / ("disk0" + std::to_string(n) + ".img");
      SCOPED_TRACE(image);
      test::fsck_image(image);
      for (const std::string &name : test::mdir_names(image)) {
        on_images.push_back(name);
        test::TempDir tmp;
        test::mcopy_out(image, name, tmp / name);
        const std::string got = test::read_file(tmp / name);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0)
          test::read_zip(tmp / name);
        else  // a chop-mode part: the source's first bytes
          EXPECT_TRUE(got.size() > 0 && got == zip.substr(0, got.size())) << name;
      }
    }
    EXPECT_EQ(on_images, c.left_on_images) << r.out;
  }
}

// A source that cannot be read half way (a bad sector of the diskette image
// it lies on) stops the chop mode with the system's text for the archive,
// not as a full disk, and the part being filled is not left behind.
TEST(FaultsWorkFiles, UnreadableSourceInChopMode) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  test::TempDir dir, source;
  test::write_file(source / "BIG.ZIP", test::build_zip({member("A.DAT", 700000, 1)}));
  const std::string image = source / "src.img";
  test::make_blank_image(image, 1440);
  std::string out;
  ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + (source / "BIG.ZIP") + "' ::", &out), 0)
      << out;
  test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=300000\r\n");
  auto before = listing(dir.path());
  // Sector 700 lies in the second part's span of the archive.
  test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), {"/T", "/C", "D:\\BIG.ZIP"}, "\r\r\r",
                               {{"DOS_DRIVE_D", image}, {"DOS_TEST_BAD_SECTORS", image + ":700"}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_NE(r.out.find("Soubor D:\\BIG.ZIP nelze precist: Input/output error!\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "Nedostatek mista"), 0) << r.out;
  // The first part was delivered, the source's first 300 000 bytes; nothing
  // else is new.
  EXPECT_EQ(added(before, listing(dir.path())), std::vector<std::string>({"BIG.Z00"}));
  const std::string part = test::read_file(dir / "BIG.Z00");
  EXPECT_EQ(part.size(), 300000u);
  EXPECT_TRUE(part == test::read_file(source / "BIG.ZIP").substr(0, 300000)) << "not the source's first part";
}

}  // namespace
}  // namespace faults
