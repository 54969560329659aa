// Faults met by the real programs: a full diskette image while pieces,
// segments, work files or the joined archive are written; a command
// interpreter or ZIP2EXE that fails; the source replaced behind the
// program's back; and the end of input at every prompt. In each the source
// stays as it was, no user file is replaced without consent, and nothing is
// left behind but what the README names.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

void make_image(const std::string &image, int kilobytes) {
  ASSERT_TRUE(test::run_tool("mkfs.fat -C " + test::quote(image) + " " + std::to_string(kilobytes)));
}

void put_on_image(const std::string &image, const std::string &name, const std::string &data) {
  test::TempDir tmp;
  test::write_file(tmp / name, data);
  test::mcopy_in(image, tmp / name);
}

bool is_work_file(const std::string &name) { return name.compare(0, 4, "MELS") == 0; }

void expect_image_clean(const std::string &image) { test::fsck_image(image); }

// Every piece of the image is read by the independent readers (segments of
// a chopped file, named with 00, are raw parts).
void expect_image_zips_readable(const std::string &image) {
  for (const std::string &name : test::mdir_names(image)) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ZIP") != 0) continue;
    if (name.find("00.") != std::string::npos) continue;
    SCOPED_TRACE(name);
    test::TempDir tmp;
    test::mcopy_out(image, name, tmp / "copy.zip");
    test::read_zip(tmp / "copy.zip");
  }
}

// ---------------------------------------------------------------- full disk

// The splitter works in D:, a 160 KB image, on C:\X.ZIP.
struct SplitOnFullImage {
  const char *name;
  std::vector<std::string> args;
  std::string archive;
};

class FaultsFullImageSplit : public ::testing::TestWithParam<SplitOnFullImage> {};

void PrintTo(const SplitOnFullImage &c, std::ostream *os) { *os << c.name; }

TEST_P(FaultsFullImageSplit, EndsWithTheNoRoomMessageAndKeepsTheSource) {
  test::TempDir dir, images;
  const std::string image = images / "d.img";
  make_image(image, 160);
  test::write_file(dir / "X.ZIP", GetParam().archive);
  test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
  auto before = listing(dir.path());
  std::vector<std::string> args = GetParam().args;
  args.push_back("C:\\X.ZIP");
  test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), args, "",
                               {{"DOS_DRIVE_D", image}, {"DOS_CWD", "D:\\"},
                                {"PKZIP.CFG", "C:\\"}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_EQ(count(r.out, "Nedostatek mista na disku/diskete !\n"), 1) << r.out;
  EXPECT_EQ(listing(dir.path()), before);
  expect_image_clean(image);
  // What stays on the image are finished pieces and segments, never the
  // work list or a temporary.
  for (const std::string &name : test::mdir_names(image))
    EXPECT_TRUE(name.compare(0, 2, "X0") == 0) << name << "\n" << r.out;
  expect_image_zips_readable(image);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsFullImageSplit,
    ::testing::Values(
        SplitOnFullImage{"pieces", {"/TC:", "/V", "/Z0"}, four_members()},
        SplitOnFullImage{"segments",
                         {"/TC:", "/V", "/Z0", "/R"},
                         test::build_zip({member("A.DAT", 30000, 1), member("L.DAT", 200000, 2)})}),
    [](const auto &info) { return std::string(info.param.name); });

// The joiner's work files lie in the current directory: on a full D: the
// transfer fails.
TEST(FaultsFullImageJoin, WorkFilesOnAFullImage) {
  test::TempDir dir, images;
  const std::string image = images / "d.img";
  make_image(image, 160);
  test::write_file(dir / "X01.ZIP", test::build_zip({member("A.DAT", 90000, 1)}));
  test::write_file(dir / "X02.ZIP", test::build_zip({member("B.DAT", 90000, 2)}));
  auto before = listing(dir.path());
  test::RunResult r = run_on_c(test::melstor_bin(), dir.path(), {"C:\\X.ZIP"}, "",
                               {{"DOS_DRIVE_D", image}, {"DOS_CWD", "D:\\"}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_EQ(count(r.out, "Doslo k chybe zapisu do prac.souboru!\n"), 1) << r.out;
  EXPECT_EQ(listing(dir.path()), before);
  expect_image_clean(image);
  for (const std::string &name : test::mdir_names(image)) EXPECT_TRUE(is_work_file(name)) << name;
}

// Pieces and output on D:, work files on C:: the joined archive does not fit.
TEST(FaultsFullImageJoin, JoinedArchiveOnAFullImage) {
  test::TempDir dir, images;
  const std::string image = images / "d.img";
  make_image(image, 300);
  const std::string p1 = test::build_zip({member("A.DAT", 90000, 1)});
  const std::string p2 = test::build_zip({member("B.DAT", 90000, 2)});
  put_on_image(image, "X01.ZIP", p1);
  put_on_image(image, "X02.ZIP", p2);
  test::RunResult r = run_on_c(test::melstor_bin(), dir.path(), {"D:\\X.ZIP"}, "",
                               {{"DOS_DRIVE_D", image}});
  expect_sound(r);
  // The joined archive cannot be put in place: that is a failure, and the
  // image holds no partial output.
  EXPECT_EQ(r.exit_code, 8) << r.out;
  expect_image_clean(image);
  EXPECT_EQ(test::mdir_names(image), (std::vector<std::string>{"X01.ZIP", "X02.ZIP"})) << r.out;
  test::TempDir out;
  test::mcopy_out(image, "X01.ZIP", out / "1");
  test::mcopy_out(image, "X02.ZIP", out / "2");
  EXPECT_EQ(test::read_file(out / "1"), p1);
  EXPECT_EQ(test::read_file(out / "2"), p2);
  // The joined archive stays whole in the members work file, and the run
  // says where.
  std::vector<std::string> left;
  for (auto &[name, crc] : listing(dir.path())) left.push_back(name);
  ASSERT_EQ(left.size(), 1u) << r.out;
  EXPECT_EQ(left[0].compare(0, 5, "MELSC"), 0) << left[0];
  EXPECT_NE(r.out.find(left[0]), std::string::npos) << r.out;
  EXPECT_EQ(test::read_zip(dir / left[0]),
            member_lines({member("A.DAT", 90000, 1), member("B.DAT", 90000, 2)}));
}

// ---------------------------------------------------------------- existing files

// Files of the user under the pieces' names: only a yes to the overwrite
// question replaces one.
TEST(FaultsExistingFiles, PiecesReplaceUserFilesOnlyWhenAllowed) {
  struct Case {
    std::string keys;
    bool first_replaced;
  };
  for (const Case &c : {Case{"", false}, Case{"n", false}, Case{"y", true}}) {
    SCOPED_TRACE("keys [" + c.keys + "]");
    test::TempDir dir;
    test::write_file(dir / "X.ZIP", four_members());
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    test::write_file(dir / "X01.ZIP", "user file 1\r\n");
    test::write_file(dir / "X02.ZIP", "user file 2\r\n");
    auto before = listing(dir.path());
    test::RunResult r =
        run_on_c(test::dorvanek_bin(), dir.path(), {"/TC:", "/V", "/Z0", "X.ZIP"}, c.keys);
    expect_sound(r);
    // Declined (N, or the end of input): the user's refusal.
    EXPECT_EQ(r.exit_code, 4) << r.out;
    auto after = listing(dir.path());
    EXPECT_EQ(after.size(), before.size()) << r.out;
    EXPECT_EQ(after["X.ZIP"], before["X.ZIP"]);
    EXPECT_EQ(after["X02.ZIP"], before["X02.ZIP"]);
    if (c.first_replaced)
      test::read_zip(dir / "X01.ZIP");
    else
      EXPECT_EQ(after["X01.ZIP"], before["X01.ZIP"]) << r.out;
  }
}

// ---------------------------------------------------------------- outside programs

// A shell script standing in for a program.
std::string script(const test::TempDir &dir, const std::string &name, const std::string &body) {
  std::string path = dir / name;
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(FaultsPrograms, MissingCommandInterpreter) {
  struct Case {
    const char *program;
    std::vector<std::string> args;
    int exit_code;
    const char *message;
  };
  const Case cases[] = {
      {test::dorvanek_bin(), {"/TC:", "/V", "/Z0", "X.ZIP"}, 8,
       "Nezdaril se SORT, nedostatek mista ?!\n"},
      {test::melstor_bin(), {"J.ZIP"}, 8, "Nezdaril se REN !\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    test::TempDir dir;
    test::write_file(dir / "X.ZIP", four_members());
    test::write_file(dir / "J01.ZIP", test::build_zip({member("A.DAT", 100, 1)}));
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    auto before = listing(dir.path());
    test::RunResult r = run_on_c(c.program, dir.path(), c.args, "",
                                 {{"COMSPEC", "C:\\NOSUCH\\COMMAND.COM"}});
    expect_sound(r);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(count(r.out, c.message), 1) << r.out;
    auto after = listing(dir.path());
    for (auto &[name, crc] : before) EXPECT_EQ(after[name], crc) << name;
    // Only the joiner's members work file, holding the joined archive,
    // stays: the command that would have named it failed.
    const std::vector<std::string> left = added(before, after);
    if (std::string(c.program) == test::melstor_bin()) {
      ASSERT_EQ(left.size(), 1u) << r.out;
      EXPECT_EQ(left[0].compare(0, 5, "MELSC"), 0) << left[0];
      EXPECT_NE(r.out.find("Spojeny archiv zustava v souboru C:\\" + left[0] + ".\n"), std::string::npos)
          << r.out;
      EXPECT_EQ(test::read_zip(dir / left[0]), member_lines({member("A.DAT", 100, 1)}));
    } else {
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
}

// ZIP2EXE.EXE on PATH that ends with an error.
TEST(FaultsPrograms, FailingZip2exe) {
  test::TempDir dir;
  // PATH reaches the programs through the drives: the script lies on C:.
  mkdir((dir / "BIN").c_str(), 0755);
  script(dir, "BIN/ZIP2EXE.EXE", "exit 3");
  test::write_file(dir / "X.ZIP", four_members());
  test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
  auto before = listing(dir.path());
  test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), {"/TC:", "/V", "/Zs", "X.ZIP"}, "",
                               {{"PATH", (dir / "BIN") + ":/usr/bin:/bin"}});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 8) << r.out;
  EXPECT_EQ(count(r.out, "Zavada ZIP2EXE!\n"), 1) << r.out;
  EXPECT_EQ(listing(dir.path()), before) << r.out;
}

// The interpreter is started for SORT between the scan and the pieces; the
// stand-in first deletes the archive or replaces it by its first half.
TEST(FaultsPrograms, SourceGoneBetweenScanAndCopy) {
  for (const char *action : {"rm -f X.ZIP", "mv HALF X.ZIP"}) {
    SCOPED_TRACE(action);
    test::TempDir dir, bin;
    const std::string zip = four_members();
    test::write_file(dir / "X.ZIP", zip);
    test::write_file(dir / "HALF", zip.substr(0, zip.size() / 2));
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=120000\r\n");
    std::string wrapper = script(bin, "command.sh",
                                 "cd '" + dir.path() + "' && [ ! -f DONE ] && : > DONE && " + action +
                                     "\nexec '" + test::doscmd_bin() + "' \"$@\"");
    test::RunResult r = run_on_c(test::dorvanek_bin(), dir.path(), {"/TC:", "/V", "/Z0", "X.ZIP"},
                                 "", {{"COMSPEC", wrapper}});
    expect_sound(r);
    EXPECT_EQ(r.exit_code, 8) << r.out;
    EXPECT_EQ(count(r.out, "ZIP-soubor X zpracovan."), 0) << r.out;
    // Nothing is left but whole pieces.
    for (const std::string &name :
         added({{"X.ZIP", 0}, {"HALF", 0}, {"DORVANEK.INI", 0}, {"DONE", 0}}, listing(dir.path()))) {
      EXPECT_TRUE(name.compare(0, 2, "X0") == 0) << name << "\n" << r.out;
      test::read_zip(dir / name);
    }
  }
}

// The members work file disappears before REN names it.
TEST(FaultsPrograms, WorkFileGoneBeforeRename) {
  test::TempDir dir, bin;
  test::write_file(dir / "J01.ZIP", test::build_zip({member("A.DAT", 100, 1)}));
  std::string wrapper =
      script(bin, "command.sh",
             "rm -f '" + dir.path() + "'/MELSC*\nexec '" + test::doscmd_bin() + "' \"$@\"");
  test::RunResult r = run_on_c(test::melstor_bin(), dir.path(), {"J.ZIP"}, "", {{"COMSPEC", wrapper}});
  expect_sound(r);
  EXPECT_FALSE(test::file_exists(dir / "J.ZIP"));
  // No output: the run must not end as if it had made one.
  EXPECT_EQ(r.exit_code, 8) << r.out;
}

// ---------------------------------------------------------------- end of input

struct Session {
  const char *name;
  const char *program;
  std::vector<std::string> args;
  std::string keys;            // the whole dialog; every prefix is tried
  std::vector<int> exit_codes;  // with the keys cut after 0, 1, 2, ... of them
  int32_t capacity = 5120;      // of a diskette
  bool new_name = false;        // the keys give the output a new name
};

// Diskettes: a changer of blank images in A: for the splitter, two piece
// diskettes for the joiner.
void set_up(const test::TempDir &dir, const Session &s, std::map<std::string, std::string> &env) {
  test::write_file(dir / "X.ZIP",
                   test::build_zip({member("A.DAT", 3000, 1), member("B.DAT", 2000, 2),
                                    member("C.DAT", 1500, 3), member("BIG.DAT", 9000, 4)}));
  test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=" + std::to_string(s.capacity) + "\r\n");
  test::write_file(dir / "T.ZIP", test::build_zip({member("T.DAT", 500, 5)}));
  test::write_file(dir / "S.ZIP", test::build_zip({member("S.DAT", 500, 6)}));
  mkdir((dir / "set").c_str(), 0755);
  if (std::string(s.program) == test::dorvanek_bin()) {
    env["DOS_DRIVE_A"] = dir / "set/disk##.img";
    return;
  }
  std::string list;
  for (int i = 1; i <= 2; ++i) {
    std::string image = dir / ("set/d" + std::to_string(i) + ".img");
    make_image(image, 360);
    put_on_image(image, "X0" + std::to_string(i) + ".ZIP",
                 test::build_zip({member("M" + std::to_string(i) + ".DAT", 700, 10 + i)}));
    list += (list.empty() ? "" : ";") + image;
  }
  env["DOS_DRIVE_A"] = list;
}

class FaultsInputEnds : public ::testing::TestWithParam<Session> {};

void PrintTo(const Session &s, std::ostream *os) { *os << s.name; }

TEST_P(FaultsInputEnds, AtEveryPrompt) {
  const Session &s = GetParam();
  ASSERT_EQ(s.exit_codes.size(), s.keys.size());
  for (size_t n = 0; n < s.keys.size(); ++n) {
    SCOPED_TRACE("keys cut after " + std::to_string(n));
    test::TempDir dir;
    std::map<std::string, std::string> env;
    set_up(dir, s, env);
    auto before = listing(dir.path());
    test::RunResult r = run_on_c(s.program, dir.path(), s.args, s.keys.substr(0, n), env);
    expect_sound(r);
    EXPECT_EQ(r.exit_code, s.exit_codes[n]) << r.out;
    // Nothing replaced, nothing left: the answer that allows replacing
    // X.ZIP is the last key of the joiner's dialog.
    auto after = listing(dir.path());
    // A new name cut short is still a name: its output is a whole archive
    // named NAME.ZIP.
    int outputs = 0;
    for (const std::string &name : added(before, after)) {
      if (!s.new_name || name.size() <= 4 || name.compare(name.size() - 4, 4, ".ZIP") != 0) continue;
      EXPECT_FALSE(test::read_zip(dir / name).empty()) << name;
      after.erase(name);
      ++outputs;
    }
    // A run that ends well has made its output.
    if (s.new_name) {
      EXPECT_EQ(outputs, r.exit_code == 0 ? 1 : 0) << r.out;
    }
    EXPECT_EQ(after, before) << r.out;
    std::vector<std::string> images;
    if (DIR *d = opendir((dir / "set").c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') images.push_back(dir / ("set/" + std::string(e->d_name)));
      closedir(d);
    }
    for (const std::string &image : images) {
      SCOPED_TRACE(image);
      expect_image_clean(image);
      expect_image_zips_readable(image);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsInputEnds,
    ::testing::Values(
        // Type t, drive a, the name, fill Enter, r for the over-long member,
        // four empty diskettes, q. The end of input cancels the run (4)
        // wherever it comes.
        Session{"splitter_to_diskettes", test::dorvanek_bin(), {}, "ta\rX.ZIP\r\rr\r\r\r\rq",
                std::vector<int>(16, 4), 5120, false},
        // Two piece diskettes, Esc, Esc for the chopped file, then the
        // question about the existing X.ZIP. Input ending at a diskette
        // prompt is Esc there, so a run cut before any piece finds none (2);
        // at the question it keeps X.ZIP (4).
        Session{"joiner_from_diskettes", test::melstor_bin(), {"/A", "X.ZIP"}, "\r\r\x1b\x1bp",
                {2, 4, 4, 4, 4}, 5120, false},
        // The name prompt, p with PKUNZIP.EXE looked for along PATH and
        // in C:\, n, q.
        Session{"splitter_program_search", test::dorvanek_bin(), {"/TC:"}, "X.ZIP\rp\rC:\\\rnq",
                std::vector<int>(14, 4), 100000, false},
        // As above, then a new name: first in a directory that does not
        // exist, then Y.ZIP. A name cut short that names a new file in the
        // root (C, C:\N, ..., C:\NOPE, Y) is taken: the join ends well (0);
        // "C:" and "C:\" keep the archive's name, which exists, and a name
        // in the missing directory is refused, so the question comes again
        // and the end of input keeps X.ZIP (4).
        Session{"joiner_new_name", test::melstor_bin(), {"/A", "X.ZIP"},
                "\r\r\x1b\x1bjC:\\NOPE\\Y\rjY\r",
                {2, 4, 4, 4, 4, 4, 0, 4, 4, 0, 0, 0, 0, 4, 4, 4, 4, 0}, 5120, true},
        // The existing target: a, then d (add to it); input that ends
        // before d keeps it (4).
        Session{"joiner_manual", test::melstor_bin(), {"/M", "T.ZIP", "S.ZIP"}, "ad", {4, 4}, 5120, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
