// A split onto slow diskettes and its join, on a terminal: each copy onto a
// diskette, each read-back and each transfer of a joined piece show one
// progress line, rewritten in place and taken away before the next
// message; the same runs over pipes show none.
#include <unistd.h>

#include "tests/joiner/joiner_support.h"
#include "tests/support/progress_lines.h"
#include "tests/support/session.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

class JoinerTerminal : public JoinerTest {
 protected:
  test::RunOptions options(const std::vector<std::string> &args, const std::string &drive_a) const {
    test::RunOptions o;
    o.args = args;
    o.cwd = dir_.path();
    o.env = {{"DOS_DRIVE_C", dir_.path()}, {"DOS_CWD", "C:\\"}, {"DOS_DRIVE_A", drive_a},
             {"DOS_TEST_SLOW_SECTORS", "600"}};
    return o;
  }
  // Answers each of `prompts` with its key once the key is read raw.
  static void answer(test::Session &s, const std::vector<std::pair<std::string, std::string>> &prompts) {
    for (const auto &[prompt, key] : prompts) {
      ASSERT_TRUE(s.wait_for(prompt)) << s.output();
      for (int i = 0; i < 200 && (s.terminal_mode().c_lflag & ICANON); ++i) usleep(10000);
      s.send(key);
    }
  }
  // The percentages of `label`'s lines: some, rising, none past 100.
  static void expect_rising(const test::ProgressLines &lines, const std::string &label, size_t at_least) {
    SCOPED_TRACE(label);
    const std::vector<int> p = test::progress_percents(lines, label);
    ASSERT_GE(p.size(), at_least);
    for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);
    EXPECT_LE(p.back(), 100);
  }
};

TEST_F(JoinerTerminal, ProgressOfCopiesReadBacksAndTransfers) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SLOW_SECTORS");
  put("BIG.ZIP", test::build_zip(test::members_of_sizes({200000, 150000, 100000}), {"", "slow"}));
  put("source.zip", get("BIG.ZIP"));
  test::shell("mkdir '" + (dir_ / "set") + "'");
  const std::string disks = dir_ / "set/disk##.img";

  // The split: two pieces on two 360 KB diskettes.
  test::Session split(test::dorvanek_bin(), options({"/XA:", "BIG.ZIP"}, disks), test::Session::Console::terminal);
  answer(split, {{"diskety (mensi nez 361 984): ", "\r"},
                 {"stisknete C (konec): ", "\r"},
                 {"stisknete C (konec): ", "\r"}});
  test::RunResult s = split.finish();
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  const test::ProgressLines split_lines = test::progress_lines(s.out);
  // The read-back of the splitter (slowed) comes in several steps; the copy
  // by COPY (not slowed: a child sees no test hook) in one at least.
  expect_rising(split_lines, "Kontrola zapisu: A:\\BIG01.ZIP na diskete c. 1: ", 3);
  expect_rising(split_lines, "Kontrola zapisu: A:\\BIG02.ZIP na diskete c. 2: ", 1);
  expect_rising(split_lines, "A:\\BIG01.ZIP: ", 1);
  // Each is taken away before the next line: the line "1 file(s) copied"
  // and the prompt after the read-back start where the progress stood.
  EXPECT_EQ(test::count(s.out, "\0338\033[K        1 file(s) copied"), 2) << s.out;
  EXPECT_NE(s.out.find("\0338\033[KZalozte PRAZDNOU disketu do A:"), std::string::npos) << s.out;
  EXPECT_NE(split_lines.rest.find("A:\\BIG02.ZIP: +AK\r\n        1 file(s) copied\r\nZIP-soubor BIG zpracovan.\r\n"),
            std::string::npos)
      << split_lines.rest;
  for (const char *img : {"set/disk01.img", "set/disk02.img"}) test::fsck_image(dir_ / img);

  // The join: the transfer's progress stands behind "Soubor: ...+..".
  std::remove((dir_ / "BIG.ZIP").c_str());
  test::Session join(test::melstor_bin(),
                     options({"/A", "BIG"}, (dir_ / "set/disk01.img;") + (dir_ / "set/disk02.img")),
                     test::Session::Console::terminal);
  answer(join, {{"konec Esc...", "\r"}, {"konec Esc...", "\r"}, {"konec Esc...", "\x1b"}, {"konec Esc...", "\x1b"}});
  test::RunResult j = join.finish();
  ASSERT_EQ(j.exit_code, 0) << j.out << j.err;
  const test::ProgressLines join_lines = test::progress_lines(j.out);
  // Each piece's line on its own: the first piece's up to the second's.
  const size_t second = j.out.find("Soubor: A:\\BIG02.ZIP");
  ASSERT_NE(second, std::string::npos) << j.out;
  expect_rising(test::progress_lines(j.out.substr(0, second)), " ", 3);
  expect_rising(test::progress_lines(j.out.substr(second)), " ", 1);
  EXPECT_EQ(join_lines.texts.size(), test::progress_percents(join_lines, " ").size());
  EXPECT_NE(j.out.find("Soubor: A:\\BIG01.ZIP..+..\0337"), std::string::npos) << j.out;
  EXPECT_NE(join_lines.rest.find("Soubor: A:\\BIG01.ZIP..+..OK\r\n"), std::string::npos) << join_lines.rest;
  EXPECT_NE(join_lines.rest.find("Soubor: A:\\BIG02.ZIP..+..OK\r\n"), std::string::npos) << join_lines.rest;
  expect_valid("BIG.ZIP");
  expect_same_records({get("source.zip")}, get("BIG.ZIP"));

  // The same join over pipes: no progress at all.
  std::remove((dir_ / "BIG.ZIP").c_str());
  test::RunResult piped = melstor({"/A", "BIG"}, "\r\r\x1b\x1b",
                                  {{"DOS_DRIVE_A", (dir_ / "set/disk01.img;") + (dir_ / "set/disk02.img")},
                                   {"DOS_TEST_SLOW_SECTORS", "600"}});
  EXPECT_EQ(piped.exit_code, 0) << piped.out;
  EXPECT_EQ(piped.out.find('\033'), std::string::npos) << piped.out;
  expect_valid("BIG.ZIP");
}

}  // namespace
}  // namespace joiner_test
