// run_command and run_program as a program calls them: the interpreter found
// through COMSPEC or beside the program, the console order kept, a program
// started with its arguments passed as they are.
#include <filesystem>

#include "tests/shell/fixture.h"

namespace {

const char *caller_bin() { return SHELL_CALLER_BIN; }

// Cuts in front of the last slash, so "/x/bin/doscmd" gives "/x/bin". A path without a slash comes
// back whole, since rfind then returns npos and substr takes everything.
std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

}  // namespace

TEST_F(ShellTest, ShellRunCommandFindsTheInterpreter) {
  std::filesystem::create_directories(c_ / "BIN");
  // A file that exists but holds plain text: the "no program" case thus fails at starting the
  // interpreter, not at finding it.
  test::write_file(c_ / "BIN/COMMAND.COM", "not a program");
  struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    int result;
  } cases[] = {
      {"COMSPEC unset", {{"COMSPEC", ""}}, 0},
      {"host path", {{"COMSPEC", test::doscmd_bin()}}, 0},
      {"DOS path", {{"COMSPEC", "E:\\DOSCMD"}, {"DOS_DRIVE_E", dir_of(test::doscmd_bin())}}, 0},
      {"missing DOS path", {{"COMSPEC", "C:\\NONE\\COMMAND.COM"}}, -1},
      {"missing host path", {{"COMSPEC", "/nonexistent/doscmd"}}, -1},
      {"no program", {{"COMSPEC", "C:\\BIN\\COMMAND.COM"}}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // D: starts empty in each case. Otherwise the copy made by the first three would still lie
    // there when the later ones expect an empty tree.
    std::filesystem::remove_all(d_.path());
    std::filesystem::create_directories(d_.path());
    test::RunOptions o;
    o.args = {"command", "copy A.ZIP D:\\"};
    o.env = drives();
    // Laid over the common drive settings by assignment, so a case's value replaces one of the
    // same name.
    for (const auto &[k, v] : c.env) o.env[k] = v;
    test::RunResult r = test::run(caller_bin(), o);
    // The caller exits with 0 whatever run_command returned, so this only proves that the caller
    // itself ran; the command's outcome is in the "result" line.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (c.result == 0) {
      // The caller's buffered line comes before the interpreter's.
      EXPECT_EQ(r.out, "before\n        1 file(s) copied\nresult 0\n");
      expect_sample_copy(d_ / "A.ZIP");
    } else {
      EXPECT_EQ(r.out, "before\nresult -1\n");
      EXPECT_EQ(tree(d_), "");
    }
  }
}

// A command that the interpreter runs and that fails: the result is the
// interpreter's own exit status for that line, after its message.
TEST_F(ShellTest, ShellRunCommandReportsFailedCommands) {
  const struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"copy NONE.ZIP D:\\", "File not found - NONE.ZIP\n        0 file(s) copied\n"},
      {"copy A.ZIP D:\\NODIR\\", "Invalid directory - D:\\NODIR\\\n        0 file(s) copied\n"},
      {"frob", "Bad command or file name - frob\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // The same line given to the interpreter directly supplies the expected status, so no number
    // is fixed here.
    test::RunResult direct = doscmd(c.line);
    EXPECT_EQ(direct.out, c.message);
    // A status above 0 keeps a failed command apart from both success (0) and an interpreter that
    // could not be started (-1).
    EXPECT_GT(direct.exit_code, 0);
    test::RunOptions o;
    o.args = {"command", c.line};
    o.env = drives();
    test::RunResult r = test::run(caller_bin(), o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "before\n" + std::string(c.message) + "result " + std::to_string(direct.exit_code) + "\n");
    EXPECT_EQ(tree(d_), "");
  }
}

TEST_F(ShellTest, ShellRunProgramPassesArgumentsAsTheyAre) {
  // A stand-in for ZIP2EXE.EXE: records its arguments, one a line, in the
  // current directory and ends with the status its name's directory says.
  for (int status : {0, 3}) {
    std::string dir = "TOOLS" + std::to_string(status);
    // The shell's printf repeats its format for each argument, and the quoted "$@" keeps an
    // argument with blanks in one piece: two arguments give exactly two lines.
    put(dir + "/ZIP2EXE.EXE",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > ZIP2EXE.RUN\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(c_ / (dir + "/ZIP2EXE.EXE"), std::filesystem::perms::owner_all);
  }
  std::filesystem::create_directories(c_ / "WORK");
  // If a shell read this argument, the semicolon would end the command and touch would create
  // INJECTED and INJECTED2.
  const std::string tricky = "C:\\WORK\\P1.ZIP; touch INJECTED $(touch INJECTED2)";
  struct Case {
    const char *path;
    int result;
  } cases[] = {
      {"C:\\TOOLS0\\ZIP2EXE.EXE", 0},
      {"c:\\tools3\\zip2exe.exe", 3},
      {"C:\\TOOLS0\\NONE.EXE", -1},
      {"Q:\\ZIP2EXE.EXE", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // A record left by the case before would let the status 3 case pass without its program having
    // run, and would fail the two that expect no record.
    std::filesystem::remove(c_ / "WORK/ZIP2EXE.RUN");
    test::RunOptions o;
    o.args = {"program", c.path, "-j", tricky};
    o.env = drives();
    o.env["DOS_CWD"] = "C:\\WORK";
    test::RunResult r = test::run(caller_bin(), o);
    EXPECT_EQ(r.out, "before\nresult " + std::to_string(c.result) + "\n") << r.err;
    // Status 3 belongs here too: the program ran and recorded its arguments, although it reported
    // failure. Only -1 means that nothing was started.
    if (c.result >= 0) {
      EXPECT_EQ(test::read_file(c_ / "WORK/ZIP2EXE.RUN"), "-j\n" + tricky + "\n");
    } else {
      EXPECT_FALSE(test::file_exists(c_ / "WORK/ZIP2EXE.RUN"));
    }
    // Searches the whole of C:, and the one substring matches both file names.
    EXPECT_EQ(tree(c_).find("INJECTED"), std::string::npos);
  }
}

TEST_F(ShellTest, ShellRunCommandLeavesTheKeysToTheInterpreter) {
  struct Case {
    const char *keys;
    bool replaced;
  } cases[] = {{"y", true}, {"n\r\n", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    // Written anew for each case, because the "y" case leaves the archive's contents in it and the
    // "n" case compares with "old".
    test::write_file(d_ / "OLD.ZIP", "old");
    test::RunOptions o;
    // With /-Y the copy asks before overwriting, and the answer must reach the interpreter through
    // the caller, which reads no input itself.
    o.args = {"command", "copy /-Y A.ZIP D:\\OLD.ZIP"};
    o.keys = c.keys;
    o.env = drives();
    test::RunResult r = test::run(caller_bin(), o);
    EXPECT_NE(r.out.find("Overwrite D:\\OLD.ZIP (Yes/No/All)? "), std::string::npos) << r.out;
    // A declined overwrite has a status of its own.
    EXPECT_NE(r.out.find(c.replaced ? "result 0" : "result 3"), std::string::npos) << r.out;
    if (c.replaced) {
      expect_sample_copy(d_ / "OLD.ZIP");
    } else {
      EXPECT_EQ(test::read_file(d_ / "OLD.ZIP"), "old");
    }
  }
}

TEST_F(ShellTest, ShellRunCommandQuotesNamesThatNeedIt) {
  struct Case {
    const char *verb;
    std::vector<std::string> words;
    const char *line;    // as handed to the interpreter
    const char *result;  // host path under D: (or C: for REN) of the result
  } cases[] = {
      // Plain names go as they are.
      {"copy", {"A.ZIP", "D:\\"}, "copy A.ZIP D:\\", "D/A.ZIP"},
      {"copy /-Y", {"C:\\MY DIR\\A.ZIP", "D:\\NEW DIR\\B C.ZIP"},
       "copy /-Y \"C:\\MY DIR\\A.ZIP\" \"D:\\NEW DIR\\B C.ZIP\"", "D/NEW DIR/B C.ZIP"},
      {"MOVE", {"C:\\MY DIR\\A.ZIP", "D:\\NEW DIR\\X;1=,Y.ZIP"},
       "MOVE \"C:\\MY DIR\\A.ZIP\" \"D:\\NEW DIR\\X;1=,Y.ZIP\"", "D/NEW DIR/X;1=,Y.ZIP"},
      {"REN", {"C:\\MY DIR\\A.ZIP", "R\tE<N>.ZIP"}, "REN \"C:\\MY DIR\\A.ZIP\" \"R\tE<N>.ZIP\"",
       "C/MY DIR/R\tE<N>.ZIP"},
      {"sort /R", {"<C:\\MY DIR\\IN LIST.TXT", ">D:\\NEW DIR\\OUT|LIST.TXT"},
       "sort /R <\"C:\\MY DIR\\IN LIST.TXT\" >\"D:\\NEW DIR\\OUT|LIST.TXT\"", "D/NEW DIR/OUT|LIST.TXT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove_all(d_.path());
    std::filesystem::create_directories(d_ / "NEW DIR");
    // MOVE and REN take A.ZIP away or rename it, so the source directory is rebuilt for each case.
    std::filesystem::remove_all(c_ / "MY DIR");
    put("MY DIR/A.ZIP", sample_);
    struct utimbuf times{SAMPLE_TIME, SAMPLE_TIME};
    ASSERT_EQ(utime((c_ / "MY DIR/A.ZIP").c_str(), &times), 0);
    // In ascending order, so that sort /R has to change it: a plain copy of the input would not
    // pass.
    put("MY DIR/IN LIST.TXT", "a\r\nb\r\n");
    test::RunOptions o;
    o.args = {"words", c.verb};
    // The words go over unquoted. The caller puts a leading "<" or ">" on the line itself and
    // passes the rest to append_word, so the sign stays outside the quotes.
    o.args.insert(o.args.end(), c.words.begin(), c.words.end());
    o.env = drives();
    test::RunResult r = test::run(caller_bin(), o);
    EXPECT_NE(r.out.find(std::string("line: ") + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result 0\n"), std::string::npos) << r.out;
    // The first letter picks the host directory and the rest is appended from the slash on:
    // "D/A.ZIP" becomes the path of D: followed by "/A.ZIP".
    std::string result = (c.result[0] == 'D' ? d_.path() : c_.path()) + (c.result + 1);
    if (std::string(c.verb) == "sort /R") {
      EXPECT_EQ(test::read_file(result), "b\r\na\r\n");
    } else {
      expect_sample_copy(result);
    }
  }
}

TEST_F(ShellTest, ShellRunCommandRefusesANameWithAQuote) {
  test::RunOptions o;
  o.args = {"words", "copy", "A.ZIP", "D:\\SAY\"HI\".ZIP"};
  o.env = drives();
  test::RunResult r = test::run(caller_bin(), o);
  // The blank at the end comes from the caller, which adds it ahead of each word; append_word
  // added nothing of the refused name. The -2 is the caller's own value for a line it did not hand
  // to run_command.
  EXPECT_NE(r.out.find("line: copy A.ZIP \nresult -2\n"), std::string::npos) << r.out;
  EXPECT_EQ(tree(d_), "");
}
