// Round trip by host paths: with DOS_DRIVE_C unset (C: is the host root),
// an archive named by its host path is split from another directory into
// that directory, and the pieces named by their host path are joined from a
// third; the same names with "/" or "\" after "C:" give the same runs.
#include <dirent.h>

#include <algorithm>
#include <map>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// The files of a host directory, sorted.
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

test::RunResult run_in(const std::string &program, const std::string &cwd,
                       const std::vector<std::string> &args) {
  test::RunOptions o;
  o.args = args;
  o.cwd = cwd;
  return test::run(program, o);
}

TEST(JoinerRoundTripHostPaths, SplitAndJoinByHostPathsFromOtherDirectories) {
  test::TempDir root;
  const std::string src = root / "src", pieces = root / "pieces", join = root / "join";
  test::shell("mkdir " + test::quote(src) + " " + test::quote(pieces) + " " + test::quote(join));
  // Members of a few diskettes, and one too long for any: the chopped file.
  for (int i = 0; i < 6; ++i)
    test::write_file(src + "/f" + std::to_string(i) + ".dat", test::pseudo_random(30000 + 9000 * i, i + 1));
  test::write_file(src + "/long.dat", test::pseudo_random(230000, 99));
  std::string out;
  ASSERT_EQ(test::shell("cd " + test::quote(src) + " && zip -q -X X.ZIP *.dat && rm *.dat", &out), 0) << out;
  const std::string source = test::read_file(src + "/X.ZIP");

  // The three ways to name the archive and the pieces.
  auto slashed = [](const std::string &host) { return "C:" + host; };
  const struct {
    const char *what;
    std::string archive, set;
  } names[] = {
      {"host paths", src + "/X.ZIP", pieces + "/X"},
      {"C: and /", slashed(src + "/X.ZIP"), slashed(pieces + "/X")},
      {"C: and \\", test::dos_path(src + "/X.ZIP"), test::dos_path(pieces) + "\\X"},
  };
  std::string split_out, join_out;
  std::vector<std::string> made;
  for (const auto &n : names) {
    SCOPED_TRACE(n.what);
    test::shell("rm -rf " + test::quote(pieces) + "/* " + test::quote(join) + "/*");
    test::write_file(pieces + "/DORVANEK.INI", "[SIZES]\r\nT=100352\r\n");

    test::RunResult split = run_in(test::dorvanek_bin(), pieces, {"/T", "/R", "/Z0", n.archive});
    EXPECT_EQ(split.exit_code, 0) << split.out << split.err;
    EXPECT_EQ(listing(src), std::vector<std::string>{"X.ZIP"});
    EXPECT_EQ(test::read_file(src + "/X.ZIP"), source);
    std::vector<std::string> files = listing(pieces);
    for (const std::string &f : files)
      if (f.size() == 7 + 4 && f != "X00.ZIP" && f.compare(f.size() - 4, 4, ".ZIP") == 0) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(test::read_zip(pieces + "/" + f).empty());
      }
    EXPECT_GE(std::count(files.begin(), files.end(), "X02.ZIP"), 1) << split.out;
    EXPECT_GE(std::count(files.begin(), files.end(), "X00.Z01"), 1) << split.out;

    test::RunResult joined = run_in(test::melstor_bin(), join, {n.set});
    EXPECT_EQ(joined.exit_code, 0) << joined.out << joined.err;
    EXPECT_TRUE(listing(join).empty());
    ASSERT_TRUE(test::file_exists(pieces + "/X.ZIP")) << joined.out;
    std::map<std::string, Entry> want;
    for (const Entry &e : entries(source)) want[e.name] = e;
    const std::string result = test::read_file(pieces + "/X.ZIP");
    EXPECT_FALSE(test::read_zip(pieces + "/X.ZIP").empty());
    std::vector<Entry> got = entries(result);
    EXPECT_EQ(got.size(), want.size());
    for (const Entry &e : got) {
      SCOPED_TRACE(e.name);
      ASSERT_EQ(want.count(e.name), 1u);
      EXPECT_EQ(e.central, want[e.name].central);
      EXPECT_EQ(e.local, want[e.name].local);
    }

    // Every way of naming gives the same runs and the same files.
    if (split_out.empty()) {
      split_out = split.out, join_out = joined.out, made = files;
    } else {
      EXPECT_EQ(split.out, split_out);
      EXPECT_EQ(joined.out, join_out);
      EXPECT_EQ(files, made);
    }
  }
}

}  // namespace
}  // namespace joiner_test
